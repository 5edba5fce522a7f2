#pragma once

#include "discovery/ui/CameraDiscoveryViewController.h"
#include "mainwindow/CameraScreens.h"
#include "platform/camera/simulated/SimulatedCamera.h"

#include <chrono>
#include <memory>

namespace vornakel::test {

// The discovery and connected-camera screens as the window tests run them: the simulated cameras over the Wi-Fi
// the provider gives, no animation, and a disconnect screen shown for 50 ms to 2 s.
inline std::unique_ptr<CameraScreens> simulatedCameraScreens(WiFiInterfaceProvider wifi, WiFiNetworkPolicy& policy,
                                                             UserDefaults& defaults,
                                                             QRCameraDiscoveryViewController::FrameSourceFactory frames = {})
{
    using namespace std::chrono_literals;
    CameraDiscoveryEnvironment discovery(SimulatedCameraDiscovery::shared());
    discovery.wifi = std::move(wifi);
    discovery.frameSource = std::move(frames);
    discovery.disconnectingTiming = {50ms, 2000ms};
    discovery.animationSpeed = 0;
    ConnectedCameraEnvironment connected;
    connected.wifi = &policy;
    connected.defaults = &defaults;
    return std::make_unique<CameraScreens>(std::move(discovery), std::move(connected));
}

} // namespace vornakel::test
