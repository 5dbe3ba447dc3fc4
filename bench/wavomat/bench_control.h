#pragma once
// The converter control as the benchmarks drive it (created by ProgID, called by dispatch
// identifier): a control set up for one conversion, and its ConvertX timed per iteration.

#include "bench/support/bench_support.h"
#include "wavomat/wavomat.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace benchcontrol {

// A new control with Init called and the source, the conversion and the target put, with
// `settings` (each a dispatch identifier and its value) put in order between the conversion and
// the target, as the conversion window does; null when it could not be made (`error` says why).
inline std::unique_ptr<automation::DispatchObject> NewConversion(
    const QString& source, const QString& target, qint16 convertTo,
    std::initializer_list<std::pair<automation::DispId, automation::Variant>> settings, QString* error) {
    auto control = automation::CreateObject(QLatin1String(wavomat::kProgId), error);
    if (!control) return nullptr;
    automation::CallMethod(*control, wavomat::dispid::Init);
    automation::PutProperty(*control, wavomat::dispid::SourceFile, automation::Variant::FromString(source));
    automation::PutProperty(*control, wavomat::dispid::ConvertTo, automation::Variant::FromInteger(convertTo));
    for (const auto& [id, value] : settings) automation::PutProperty(*control, id, value);
    automation::PutProperty(*control, wavomat::dispid::Destination, automation::Variant::FromString(target));
    return control;
}

// Times the control's ConvertX once per iteration; a result other than 0 skips the benchmark
// with `failure`.
inline void TimedConvertX(benchmark::State& state, automation::DispatchObject& control,
                          const char* failure = "the conversion failed") {
    benchsupport::Timed(state, [&] { return automation::CallMethod(control, wavomat::dispid::ConvertX).ToLong() == 0; },
                        failure);
}

}  // namespace benchcontrol
