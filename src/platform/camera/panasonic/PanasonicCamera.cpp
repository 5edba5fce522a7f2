#include "platform/camera/panasonic/PanasonicCamera.h"

#include "platform/camera/panasonic/PanasonicLogging.h"
#include "platform/core/QObjectShared.h"

#include <QTimer>

#include <memory>

namespace vornakel {

Q_LOGGING_CATEGORY(lcPanasonic, "vornakel.camera.panasonic", QtInfoMsg)

bool PanasonicCamera::isPanasonicMediaServer(const upnp::DeviceDescription& description)
{
    return description.manufacturer.contains(QLatin1String("Panasonic"), Qt::CaseInsensitive) && description.contentDirectory();
}

PanasonicCameraOptions PanasonicCamera::optionsFor(const QUrl& descriptionUrl, std::optional<upnp::DeviceDescription> description)
{
    PanasonicCameraOptions options;
    options.mediaServer.descriptionUrl = descriptionUrl;
    options.mediaServer.identifierScheme = PanasonicCameraDiscovery::backendName();
    options.mediaServer.description = std::move(description);
    const int port = descriptionUrl.port(kMediaServerPort);
    options.camCgiPort = port == kMediaServerPort ? 80 : quint16(port);
    if (port == kMediaServerPort)
        options.camCgiFallbackPort = kMediaServerPort;
    return options;
}

std::shared_ptr<PanasonicCamera> PanasonicCamera::create(PanasonicCameraOptions options)
{
    if (options.guid.isEmpty())
        options.guid = PanasonicAccess::clientGuid();
    return adoptQObjectShared(new PanasonicCamera(std::move(options)));
}

PanasonicCamera::PanasonicCamera(PanasonicCameraOptions options)
    : MediaServerCamera(options.mediaServer), m_panasonic(std::move(options))
{
}

PanasonicCamera::~PanasonicCamera()
{
    if (m_access)
        m_access->close();
}

void PanasonicCamera::prepareConnection(const QString& clientName, const InterventionCallback& intervention,
                                        std::function<void(std::optional<Error>)> done)
{
    const std::optional<quint16> fallback = m_panasonic.camCgiFallbackPort != m_panasonic.camCgiPort
        ? m_panasonic.camCgiFallbackPort
        : std::nullopt;
    openAccess(m_panasonic.camCgiPort, fallback, clientName, intervention, std::move(done));
}

void PanasonicCamera::openAccess(quint16 port, std::optional<quint16> fallback, const QString& clientName,
                                 const InterventionCallback& intervention, std::function<void(std::optional<Error>)> done)
{
    if (m_access) {
        m_access->close();
        m_access->deleteLater();
    }
    m_access = new PanasonicAccess(m_panasonic.mediaServer.descriptionUrl.host(), port, m_panasonic.access, this);
    QPointer<PanasonicAccess> access = m_access;
    std::weak_ptr<PanasonicCamera> weak = std::static_pointer_cast<PanasonicCamera>(shared_from_this());
    m_access->open(clientName, m_panasonic.guid, intervention,
                   [weak, access, done, port, fallback, clientName, intervention](std::optional<Error> error,
                                                                                 PanasonicAccess::Granted granted) {
                       auto camera = weak.lock();
                       if (!camera || access != camera->m_access)
                           return;
                       if (error && error->code == VKLErrorConnectionLost && fallback) {
                           qCInfo(lcPanasonic) << "no control page on port" << port << "- asking beside the media server, on"
                                               << *fallback;
                           camera->openAccess(*fallback, std::nullopt, clientName, intervention,
                                              [done, error](std::optional<Error> again) { done(again ? error : again); });
                           return;
                       }
                       if (!error)
                           camera->properties().batteryLevel()->setValue(granted.batteryLevel);
                       done(error);
                   });
}

void PanasonicCamera::poll(std::function<void(bool)> done)
{
    if (!m_access) {
        QTimer::singleShot(0, this, [done] { done(false); });
        return;
    }
    QPointer<PanasonicAccess> access = m_access;
    std::weak_ptr<PanasonicCamera> weak = std::static_pointer_cast<PanasonicCamera>(shared_from_this());
    m_access->readState([weak, access, done](std::optional<Error> error, std::optional<int> batteryLevel) {
        auto camera = weak.lock();
        if (!camera)
            return;
        if (error)
            qCInfo(lcPanasonic) << "the camera stopped answering:" << error->description();
        else if (access == camera->m_access)
            camera->properties().batteryLevel()->setValue(batteryLevel);
        done(!error);
    });
}

void PanasonicCamera::connectionEnded()
{
    if (m_access)
        m_access->close();
}

// ---- Discovery ----------------------------------------------------------------------------------------------

namespace {

MediaServerMaker lumix()
{
    MediaServerMaker maker;
    maker.backendName = PanasonicCameraDiscovery::backendName();
    maker.listedScheme = PanasonicCameraDiscovery::backendName();
    maker.port = PanasonicCamera::kMediaServerPort;
    maker.descriptionPaths = PanasonicCamera::descriptionPaths();
    maker.accepts = [](const upnp::DeviceDescription& description, bool) { return PanasonicCamera::isPanasonicMediaServer(description); };
    // The kept GUID is read once, when the discovery makes its first camera, and handed to every camera.
    maker.makeCamera = [clientGuid = std::make_shared<QString>()](const upnp::FoundMediaServer& found) -> std::shared_ptr<MediaServerCamera> {
        if (clientGuid->isEmpty())
            *clientGuid = PanasonicAccess::clientGuid();
        PanasonicCameraOptions options = PanasonicCamera::optionsFor(found.descriptionUrl, found.description);
        options.guid = *clientGuid;
        return PanasonicCamera::create(std::move(options));
    };
    return maker;
}

} // namespace

PanasonicCameraDiscovery::PanasonicCameraDiscovery(QObject* parent) : MediaServerCameraDiscovery(lumix(), parent) {}

} // namespace vornakel
