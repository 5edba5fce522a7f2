#pragma once

#include <QLoggingCategory>

namespace vornakel {

// The application's diagnostics: start-up, help pages ("vornakel.app").
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace vornakel
