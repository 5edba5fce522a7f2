// A camera file that stops sending costs that file, not the rest of the copy: the simulated camera ends the stalled
// read after its own bound, and on the PTP/IP test camera on 127.0.0.1 the copy's own stall bound ends it (however
// short the link's reply bound), and each serves the next file; a PTP/IP camera that does not end the transfer once
// it is cancelled (silent, or trickling bytes) is a lost camera within the cancel bound.
#include "CopyTestSupport.h"
#include "support/CameraPhotos.h"

#include "copying/CopyOutcome.h"

#include "platform/camera/ptpip/PtpIpCamera.h"
#include "platform/camera/simulated/SimulatedCamera.h"
#include "ptpip-camera/PtpIpResponder.h"

using namespace vornakel;
using namespace vornakel::test;
using namespace std::chrono_literals;
using Kind = PhotoVariantCopyOperation::State::Kind;

namespace {

constexpr int kFiles = 12;
const QString kStalled = QStringLiteral("F03.JPG");

QString nameOf(int index) { return QStringLiteral("F%1.JPG").arg(index, 2, 10, QLatin1Char('0')); }

// A camera folder of twelve files; the third stops sending after its first 4 KB.
QString writeCamera(CopyFixture& fixture, const QByteArray& bytes)
{
    const QString camera = fixture.path(QStringLiteral("camera"));
    for (int i = 1; i <= kFiles; ++i)
        CopyFixture::write(camera + QStringLiteral("/DCIM/100TEST/") + nameOf(i), bytes);
    CopyFixture::write(camera + QStringLiteral("/camera.ini"),
                       "[General]\nstartsInStorageMode=true\nchunkSize=4096\nstreamStallAfterBytes=4096\n"
                       "streamFaultFiles=F03.JPG\nreadTimeoutMs=300\n");
    return camera;
}

// The camera folder served by the PTP/IP test camera in packets of 4 KB, and a camera for it with short bounds.
struct PtpIpTestCamera {
    std::unique_ptr<tools::PtpIpResponder> responder;
    std::shared_ptr<PtpIpCamera> camera;
};
PtpIpTestCamera servePtpIp(const QString& folder)
{
    PtpIpTestCamera served;
    auto options = tools::PtpIpResponderOptions::fromCameraOptions(SimulatedCameraOptions::fromFolder(folder));
    options.dataPacketSize = 4096;
    served.responder = std::make_unique<tools::PtpIpResponder>(folder, options);
    EXPECT_TRUE(served.responder->listen());
    PtpIpCameraOptions cameraOptions;
    cameraOptions.host = QStringLiteral("127.0.0.1");
    cameraOptions.port = served.responder->port();
    cameraOptions.timings.replyBound = 300ms;
    cameraOptions.timings.cancelBound = 300ms;
    served.camera = PtpIpCamera::create(cameraOptions);
    return served;
}

} // namespace

TEST(StalledCameraCopy, OneStalledFileFailsAndEveryOtherFileIsCopied)
{
    for (const bool ptpip : {false, true}) {
        SCOPED_TRACE(ptpip ? "PTP/IP test camera" : "simulated camera");
        CopyFixture fixture;
        const QByteArray bytes = QByteArray("camera bytes ").repeated(2000);
        const QString folder = writeCamera(fixture, bytes);
        PtpIpTestCamera served;
        std::shared_ptr<VKLCamera> camera;
        if (ptpip) {
            served = servePtpIp(folder);
            camera = served.camera;
        } else {
            camera = SimulatedCamera::fromFolder(folder);
        }
        const std::vector<PhotoPtr> photos = photosOf(camera);
        ASSERT_EQ(photos.size(), size_t(kFiles));

        auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
        // Longer than the cameras' own bounds: a file held up behind the stalled one would fail by this one.
        queue->setStalledStreamTimeout(2s);
        const auto record = fixture.run(queue, ConflictAnswer{FileNameConflictResolution::skip}, 20s);
        ASSERT_EQ(record->files.size(), size_t(kFiles));
        QStringList copied;
        for (const auto& file : record->files) {
            const QString name = file.photoVariant()->fileName();
            const Kind expected = name == kStalled ? Kind::failed : Kind::copiedSuccessfully;
            EXPECT_EQ(file.state().kind, expected) << name.toStdString();
            if (file.state().kind == Kind::failed) {
                EXPECT_EQ(CopyOutcome::reasonInWords(file.state().error), QStringLiteral("The camera stopped sending."));
                // The PTP/IP link leaves a stream's data to the copy: the copy's bound ended it, not the reply bound.
                if (ptpip) {
                    EXPECT_EQ(file.underlyingError().domain, PhotoVariantCopyOperation::errorDomain());
                    EXPECT_EQ(file.underlyingError().code, int(PhotoVariantCopyOperation::streamStalled));
                }
            }
            if (file.state().kind == Kind::copiedSuccessfully) {
                copied << name;
                EXPECT_EQ(CopyFixture::read(fixture.outFile(name)), bytes) << name.toStdString();
            }
        }
        EXPECT_EQ(copied.size(), kFiles - 1);
        EXPECT_EQ(fixture.entries(), copied) << "no temporary of the stalled file is left";
        EXPECT_EQ(camera->connectionState(), 2u);
    }
}

// After the copy cancels the stalled file, a camera that never ends that transfer holds the link: it is lost within
// the cancel bound, counted from the cancel, whether it answers nothing or keeps trickling bytes (which must not
// keep it alive), and the copy stops there instead of failing every later file one stall bound each.
TEST(StalledCameraCopy, APtpIpCameraThatDoesNotEndTheCancelledTransferIsLostAtTheCancelBound)
{
    const struct {
        const char* what;
        bool cancelIgnored;
        int trickleAfterCancelMs;
    } cases[] = {
        {"answers nothing after the cancel", true, 0},
        {"trickles bytes after the cancel, far more often than the bound", false, 20},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        CopyFixture fixture;
        const QByteArray bytes = QByteArray("camera bytes ").repeated(2000);
        const QString folder = writeCamera(fixture, bytes);
        const PtpIpTestCamera served = servePtpIp(folder);
        const auto& camera = served.camera;
        // (The walk's read of the stalled file's head stalls too, and is cancelled as a camera that answers does.)
        const std::vector<PhotoPtr> photos = photosOf(camera);
        ASSERT_EQ(photos.size(), size_t(kFiles));
        served.responder->options().cancelIgnored = each.cancelIgnored;
        served.responder->options().trickleAfterCancelMs = each.trickleAfterCancelMs;

        auto queue = PhotoCopyQueue::create(photos, {fixture.flatDestination(), FileGroupBehaviour::copyAll});
        queue->setStalledStreamTimeout(1s);
        // Nine files left one stall bound each would take 9 s: the copy must end long before.
        const auto record = fixture.run(queue, ConflictAnswer{FileNameConflictResolution::skip}, 6s);
        EXPECT_EQ(camera->connectionState(), 0u) << "the camera is reported lost";
        QStringList copied;
        for (const auto& file : record->files) {
            const QString name = file.photoVariant()->fileName();
            if (file.state().kind == Kind::copiedSuccessfully) {
                copied << name;
            } else if (name == kStalled) {
                EXPECT_EQ(CopyOutcome::reasonInWords(file.state().error), QStringLiteral("The camera stopped sending."));
            } else if (file.state().kind == Kind::failed) {
                EXPECT_EQ(CopyOutcome::reasonInWords(file.state().error), QStringLiteral("The camera disconnected."))
                    << name.toStdString();
            }
        }
        EXPECT_EQ(copied, QStringList({nameOf(1), nameOf(2)})) << "nothing after the stalled file";
    }
}
