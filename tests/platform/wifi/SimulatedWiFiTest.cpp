#include "platform/camera/SimulatedNetworkState.h"
#include "platform/camera/VKLCamera.h"
#include "platform/camera/simulated/SimulatedCamera.h"
#include "platform/core/QObjectShared.h"
#include "platform/wifi/SimulatedWiFi.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace vornakel;
using vornakel::test::runUntil;

namespace {

std::shared_ptr<SimulatedWiFi> makeWiFi()
{
    auto wifi = makeQObjectShared<SimulatedWiFi>(QStringLiteral("wlan7"));
    wifi->addNetwork({QStringLiteral("Home"), QStringLiteral("homepass"), std::nullopt, QStringLiteral("10.0.0.1")});
    wifi->addNetwork({QStringLiteral("E-M1-CAM"), QStringLiteral("campass"), QStringLiteral("192.168.0.10"), std::nullopt});
    return wifi;
}

} // namespace

TEST(SimulatedWiFi, ScansByNameOrAll)
{
    const auto wifi = makeWiFi();
    EXPECT_EQ(wifi->scanForNetworks(QString()).value().size(), 2u);
    const auto named = wifi->scanForNetworks(QStringLiteral("E-M1-CAM"));
    ASSERT_TRUE(named);
    ASSERT_EQ(named->size(), 1u);
    EXPECT_EQ(named->at(0).ssid, QStringLiteral("E-M1-CAM"));
    const auto none = wifi->scanForNetworks(QStringLiteral("e-m1-cam"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    wifi->setScanFails(true);
    EXPECT_FALSE(wifi->scanForNetworks(QString()));
    EXPECT_EQ(wifi->scanCount(), 4);
}

TEST(SimulatedWiFi, JoiningUpdatesGatewayCamerasAndListenersOnTheMainThread)
{
    const auto wifi = makeWiFi();
    QStringList events;
    QObject::connect(wifi.get(), &WiFiInterface::ssidChanged, [&](const QString& name) {
        EXPECT_TRUE(DispatchQueue::isMainThread());
        events << QStringLiteral("ssid ") + name;
    });
    QObject::connect(wifi.get(), &WiFiInterface::linkChanged, [&](const QString& name) { events << QStringLiteral("link ") + name; });

    const WiFiNetwork camera = wifi->scanForNetworks(QStringLiteral("E-M1-CAM")).value().at(0);
    const Result<void> refused = wifi->associate(camera, QStringLiteral("wrong"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, WiFiErrorAssociationFailed);
    EXPECT_EQ(wifi->ssid(), std::nullopt);

    // From a worker thread, as the join does it.
    std::optional<Result<void>> joined;
    DispatchQueue::global()->async([&] { joined = wifi->associate(camera, QStringLiteral("campass")); });
    ASSERT_TRUE(runUntil([&] { return events.size() == 2; }));
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
    EXPECT_EQ(events, (QStringList{QStringLiteral("ssid wlan7"), QStringLiteral("link wlan7")}));
    EXPECT_EQ(wifi->ssid(), QStringLiteral("E-M1-CAM"));
    EXPECT_EQ(wifi->gatewayAddress(), QStringLiteral("192.168.0.10"));
    EXPECT_EQ(SimulatedNetworkState::shared().currentSsid(), QStringLiteral("E-M1-CAM"));
    EXPECT_EQ(VKLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(QStringLiteral("wlan7")), QStringLiteral("192.168.0.10"));
    EXPECT_EQ(VKLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(QStringLiteral("eth0")), std::nullopt);

    wifi->setCurrentNetwork(QStringLiteral("Home"));
    EXPECT_EQ(wifi->gatewayAddress(), QStringLiteral("10.0.0.1"));
    wifi->disassociate();
    EXPECT_EQ(wifi->gatewayAddress(), std::nullopt);
    ASSERT_TRUE(runUntil([&] { return !SimulatedNetworkState::shared().currentSsid(); }));
}

TEST(SimulatedWiFi, PowerOffDropsTheNetworkAndStopsScans)
{
    const auto wifi = makeWiFi();
    wifi->setCurrentNetwork(QStringLiteral("Home"));
    EXPECT_TRUE(wifi->setPower(false));
    EXPECT_FALSE(wifi->powerOn());
    EXPECT_EQ(wifi->ssid(), std::nullopt);
    EXPECT_FALSE(wifi->scanForNetworks(QString()));
    EXPECT_TRUE(wifi->setPower(true));
    EXPECT_EQ(wifi->scanForNetworks(QString()).value().size(), 2u);
    wifi->setPowerChangeFails(true);
    EXPECT_FALSE(wifi->setPower(false));
    EXPECT_TRUE(wifi->powerOn());
    EXPECT_EQ(wifi->powerRequests(), (std::vector<bool>{false, true, false}));
}

TEST(SimulatedWiFi, GatewayLookupEndsWithTheInterface)
{
    auto wifi = makeWiFi();
    wifi->setCurrentNetwork(QStringLiteral("E-M1-CAM"));
    auto newer = makeWiFi();
    newer->setCurrentNetwork(QStringLiteral("Home"));
    wifi.reset(); // the older interface going away leaves the newer one's lookup in place
    EXPECT_EQ(VKLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(QStringLiteral("wlan7")), QStringLiteral("10.0.0.1"));
    newer.reset();
    // Back to the routing table, which knows no "wlan7" here.
    EXPECT_EQ(VKLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(QStringLiteral("wlan7")), std::nullopt);
}

TEST(WiFiClient, FallsBackToTheSimulatedInterfaceWithoutNetworkManager)
{
    // No system bus answers at this address, as on a computer without NetworkManager.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    const auto wifi = WiFiClient::makeSystemInterface();
    ASSERT_TRUE(wifi);
    EXPECT_TRUE(dynamic_cast<SimulatedWiFi*>(wifi.get()));
    EXPECT_EQ(wifi->interfaceName(), QStringLiteral("wlan0"));
}

// A camera folder's own network, joined through the simulated Wi-Fi, has the camera as its gateway; the
// backends probe that gateway, so it stays on this machine unless the folder's camera.ini names another
// address on purpose.
TEST(SimulatedWiFi, CameraFolderNetworksHaveTheirGatewayOnLoopbackUnlessNamed)
{
    struct Case {
        const char* name;
        QByteArray ini;
        QString gateway;
    };
    const Case cases[] = {
        {"as the sample camera writes it", "[General]\nssid=VK-1 Camera\npassword=secret123\n", QStringLiteral("127.0.0.1")},
        {"address named", "[General]\nssid=VK-1 Camera\npassword=secret123\nipv4Address=10.0.0.7\n", QStringLiteral("10.0.0.7")},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;
        QFile ini(folder.filePath(QStringLiteral("camera.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly)) << c.name;
        ini.write(c.ini);
        ini.close();

        const auto wifi = makeQObjectShared<SimulatedWiFi>(QStringLiteral("wlan7"));
        wifi->addSimulatedCameraNetworks(SimulatedCameraDiscovery::networksOfCameraFolders({folder.path()}));
        const auto found = wifi->scanForNetworks(QStringLiteral("VK-1 Camera"));
        ASSERT_TRUE(found) << c.name;
        ASSERT_EQ(found->size(), 1u) << c.name;
        ASSERT_TRUE(wifi->associate(found->front(), QStringLiteral("secret123"))) << c.name;
        EXPECT_EQ(wifi->gatewayAddress(), c.gateway) << c.name;
        EXPECT_EQ(VKLNetworkConfigurationHelper::ipAddressOfGatewayForInterface(QStringLiteral("wlan7")), c.gateway) << c.name;
        EXPECT_EQ(SimulatedCamera::fromFolder(folder.path())->service().ipv4Address, c.gateway) << c.name;
    }
}
