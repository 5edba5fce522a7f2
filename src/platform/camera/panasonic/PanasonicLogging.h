#pragma once

#include <QLoggingCategory>

namespace vornakel {

// The Panasonic backend's diagnostics, camera and access request alike ("vornakel.camera.panasonic").
Q_DECLARE_LOGGING_CATEGORY(lcPanasonic)

} // namespace vornakel
