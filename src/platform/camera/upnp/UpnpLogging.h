#pragma once

#include <QLoggingCategory>

namespace vornakel {

// The UPnP media-server backend's diagnostics ("vornakel.camera.upnp").
Q_DECLARE_LOGGING_CATEGORY(lcUpnp)

} // namespace vornakel
