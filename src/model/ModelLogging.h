#pragma once

#include <QLoggingCategory>

namespace vornakel {

// The photo model's diagnostics ("vornakel.model").
Q_DECLARE_LOGGING_CATEGORY(lcModel)

} // namespace vornakel
