#pragma once
// The converter double's own members (see wavomat_double.cpp); the double is a library named
// like the converter's, in the folder WAVOMAT_DOUBLE_DIR of the tests that use it.

#include "platform/automation/automation.h"

namespace wavomatdouble {
// Property get: the recorded calls, in order, as a string array ("Init", "Tag_Album=...").
inline constexpr automation::DispId kLog = 0x7F000001;
}  // namespace wavomatdouble
