#pragma once
// A library loaded by file name at run time, its exports found by name: the layer the
// converter's codec classes use so that the control still loads, and the other formats still
// work, when a codec library is missing.
//
// Only exact sonames are loaded ("libmp3lame.so.0"): a name holding a "/" is refused, so that
// nothing is ever loaded from a path a caller or the environment put together. Every export is
// called through a pointer of its own C type; there is no generic call step.
//
// A missing export (also when no library is loaded) is the run-time failure 1,
// "Export missing!" (automation::CallFailure), which reaches the converter's pipeline.

#include <QString>

namespace dll {

class clsDLL {
public:
    clsDLL() = default;
    ~clsDLL() { UnloadDLL(); }
    clsDLL(const clsDLL&) = delete;
    clsDLL& operator=(const clsDLL&) = delete;

    // Loads the library by its soname; a library loaded before is freed first. True when it
    // loaded; on failure no handle is kept.
    bool LoadDLL(const QString& strDLL);
    bool Loaded() const { return handle_ != nullptr; }
    // The calling convention has no meaning on this platform; the flag is kept for callers.
    bool IsCDECL() const { return cdecl_; }
    void SetIsCDECL(bool on) { cdecl_ = on; }
    // The export named `fnc` as a pointer of type `F`; throws CallFailure{1, "Export missing!"}.
    template <typename F>
    F Function(const char* fnc) const {
        return reinterpret_cast<F>(Find(fnc));
    }
    void UnloadDLL();

private:
    void* Find(const char* fnc) const;

    void* handle_ = nullptr;
    bool cdecl_ = false;
};

}  // namespace dll
