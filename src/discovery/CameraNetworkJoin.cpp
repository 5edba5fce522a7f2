#include "discovery/CameraNetworkJoin.h"

#include "platform/core/Strings.h"

#include <QPointer>

namespace vornakel {

namespace CameraNetworkJoin {

namespace {
QueuePtr workQueue() { return DispatchQueue::global(DispatchQueue::QoS::UserInitiated); }
} // namespace

Deferred<std::optional<WiFiNetwork>> findNetwork(std::shared_ptr<WiFiInterface> interface, const QString& name)
{
    Deferred<std::optional<WiFiNetwork>> result;
    workQueue()->async([interface = std::move(interface), name, result] {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Result<std::vector<WiFiNetwork>> scan = interface->scanForNetworks(name);
            if (scan && !scan->empty()) {
                result.fill(scan->front());
                return;
            }
        }
        result.fill(std::nullopt);
    });
    return result;
}

Deferred<Result<void>> associate(std::shared_ptr<WiFiInterface> interface, const WiFiNetwork& network,
                                 const QString& password)
{
    Deferred<Result<void>> result;
    workQueue()->async([interface = std::move(interface), network, password, result] {
        result.fill(interface->associate(network, password));
    });
    return result;
}

void join(std::shared_ptr<WiFiInterface> interface, const CameraWiFiDetails& details, QObject* receiver,
          std::function<void(std::optional<CameraNetworkJoinFailure>)> completion)
{
    const DispatchQueue::Context guard(receiver);
    if (!interface) {
        DispatchQueue::main()->async(guard, [completion] { completion(CameraNetworkJoinFailure::NoWiFiInterface); });
        return;
    }
    findNetwork(interface, details.ssid).upon(DispatchQueue::main(), guard,
        [interface, password = details.password, guard, completion](const std::optional<WiFiNetwork>& network) {
            if (!network) {
                completion(CameraNetworkJoinFailure::NetworkNotFound);
                return;
            }
            associate(interface, *network, password).upon(DispatchQueue::main(), guard,
                [completion](const Result<void>& joined) {
                    completion(joined ? std::nullopt : std::optional(CameraNetworkJoinFailure::AssociationFailed));
                });
        });
}

} // namespace CameraNetworkJoin

QString unableToFindScannedNetworkDescription(const CameraWiFiDetails& details)
{
    return GeneralUI::format(QStringLiteral("UnableToFindScannedNetworkErrorDescription"), {details.ssid});
}

QString unableToSetupWebcamDescription() { return GeneralUI::text(QStringLiteral("UnableToSetupWebcamErrorDescription")); }

} // namespace vornakel
