#pragma once

#include "discovery/ui/DiscoveryPanes.h"
#include "discovery/ui/QRCameraDiscoveryViewController.h"
#include "support/FindChild.h"

namespace vornakel::test {

// The discovery screen's panes, found by their object names; each fails the running test when missing.
template <typename Screen>
ManualCameraDiscoveryViewController* manualPane(const Screen& screen)
{
    return child<ManualCameraDiscoveryViewController>(screen, "DiscoveryByManualSearching");
}
template <typename Screen>
QRCameraDiscoveryViewController* qrPane(const Screen& screen)
{
    return child<QRCameraDiscoveryViewController>(screen, "DiscoveryByQR");
}
template <typename Screen>
ConnectionProgressViewController* progressPane(const Screen& screen)
{
    return child<ConnectionProgressViewController>(screen, "ConnectionProgress");
}
template <typename Screen>
PairingPromptViewController* pairingPane(const Screen& screen)
{
    return child<PairingPromptViewController>(screen, "PairingPrompt");
}
template <typename Screen>
ConnectionErrorViewController* errorPane(const Screen& screen)
{
    return child<ConnectionErrorViewController>(screen, "ConnectionError");
}
template <typename Screen>
DisconnectingViewController* disconnectingPane(const Screen& screen)
{
    return child<DisconnectingViewController>(screen, "Disconnecting");
}

} // namespace vornakel::test
