#pragma once

#include <QString>

// Strings fixed when the program is built.
namespace Version {
QString GetVersionString(); // major.minor.patch
QString GetBuildDate(); // yyyy-MM-dd
QString GetWebVersion(); // empty in this configuration
QString GetDependenciesVersion(); // empty in this configuration
QString GetQtDepsVersion(); // empty in this configuration
}
