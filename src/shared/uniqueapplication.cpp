#include "shared/uniqueapplication.h"

UniqueApplication::UniqueApplication(QObject* parent, const QString& key)
    : QObject(parent)
    , m_key(key)
{
}

UniqueApplication::~UniqueApplication() = default;

bool UniqueApplication::ensureUnique()
{
    return true;
}
