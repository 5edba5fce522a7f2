#pragma once

#include <QLoggingCategory>

namespace vornakel {

// The copy engine's diagnostics ("vornakel.copy").
Q_DECLARE_LOGGING_CATEGORY(lcCopy)

} // namespace vornakel
