#include "shared/names.h"

QString Names::MainName() { return QStringLiteral("Orvelle Media Player"); }
