#pragma once

#include <QLoggingCategory>

namespace vornakel {

// Automatic launching on a camera network and the Wi-Fi watcher helper's diagnostics ("vornakel.wifi").
Q_DECLARE_LOGGING_CATEGORY(lcWifi)

} // namespace vornakel
