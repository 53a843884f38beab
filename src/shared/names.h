#pragma once

#include <QString>

namespace Names {
// The product display name: the application name, the data and log directories, the log file.
QString MainName();
}
