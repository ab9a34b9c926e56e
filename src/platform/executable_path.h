#pragma once

#include <QString>

namespace ondrel {

// The running program's own file, absolute, also before a Qt application
// object exists (logging is set up first); empty when the system does not say.
QString running_executable_path();

}  // namespace ondrel
