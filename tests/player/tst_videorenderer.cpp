#include "core/fatalexception.h"
#include "player/mpvqt.h"
#include "player/playercomponent.h"
#include "player/playerquickitem.h"
#include "settings/settingscomponent.h"
#include "shared/paths.h"
#include "ui/sandrelwindow.h"
#include "codecsstartup.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testmedia.h"

#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QSurfaceFormat>
#include <QTest>

#include <climits>
#include <memory>

namespace {
// Set in the copies of this program that run the renderer tests under another render loop or scale.
const char* const ChildVariable = "ORVELLE_RENDERER_CHILD";

PlayerComponent& player() { return PlayerComponent::Get(); }

bool isRed(QRgb pixel) { return qRed(pixel) > 200 && qGreen(pixel) < 60 && qBlue(pixel) < 60; }

bool isBlue(QRgb pixel) { return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60; }

bool isBlack(QRgb pixel) { return qRed(pixel) < 30 && qGreen(pixel) < 30 && qBlue(pixel) < 30; }

QString describe(QRgb pixel) { return QString("(%1,%2,%3)").arg(qRed(pixel)).arg(qGreen(pixel)).arg(qBlue(pixel)); }

const QVariantMap autoplay { { "autoplay", true } };
}

class TestVideoRenderer : public QObject {
    Q_OBJECT
public:
    static void initMain()
    {
        // As the program does: a 3.2 core profile and contexts that share.
        QSurfaceFormat format = QSurfaceFormat::defaultFormat();
        format.setMajorVersion(3);
        format.setMinorVersion(2);
        format.setProfile(QSurfaceFormat::CoreProfile);
        QSurfaceFormat::setDefaultFormat(format);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        if (qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP"))
            qputenv("QSG_RENDER_LOOP", "threaded");
    }

private:
    QQmlEngine* m_engine = nullptr;
    std::unique_ptr<SandrelWindow> m_window;

    // The window in device pixels.
    QSize deviceSize() const
    {
        const qreal ratio = m_window->devicePixelRatio();
        return QSize(qRound(m_window->width() * ratio), qRound(m_window->height() * ratio));
    }

    QImage grab() { return m_window->grabWindow(); }

    static QString writeDocument(const QString& name, const QByteArray& text)
    {
        const QString qml = TestEnvironment::home() + "/" + name;
        TestFiles::write(qml, text);
        return qml;
    }

    // A main window with the video item as the program's main document declares it, and the page's
    // stand-in above it, as the web view is: see-through but for the test of the video-only mode.
    static QUrl document()
    {
        return QUrl::fromLocalFile(writeDocument("video.qml",
            "import QtQuick 2.4\nimport Sandrel 1.0\n"
            "SandrelWindow { width: 320; height: 180; videoItem: video; webView: page\n"
            "  MpvVideo { id: video; width: 0; height: 0; visible: false }\n"
            "  Rectangle { id: page; anchors.fill: parent; color: \"transparent\" } }\n"));
    }

    // The video item alone, in a window of no concern to the player.
    static QUrl itemDocument()
    {
        return QUrl::fromLocalFile(writeDocument("item.qml",
            "import QtQuick 2.4\nimport Sandrel 1.0\n"
            "Item { width: 320; height: 180\n"
            "  MpvVideo { objectName: \"video\"; width: 0; height: 0; visible: false } }\n"));
    }

    void openWindow()
    {
        if (!m_engine) {
            SandrelWindow::RegisterClass();
            m_engine = new QQmlEngine(this);
        }
        QQmlComponent component(m_engine, document());
        m_window.reset(qobject_cast<SandrelWindow*>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window hands itself to the player from the event loop.
        QTRY_COMPARE(player().window(), static_cast<QQuickWindow*>(m_window.get()));
        // A synchronisation makes the renderer; until then the engine has no video output to use.
        grab();
        PlayerQuickItem* item = m_window->videoItem();
        QVERIFY(item);
        QVERIFY(item->debugInfo().startsWith("\nOpenGL:\n  "));
    }

    void play(const QString& path)
    {
        player().load(TestMedia::url(path), autoplay, QVariantMap());
        QTRY_COMPARE_WITH_TIMEOUT(player().state(), PlayerComponent::Playing, 30000);
    }

    void runChild(const QByteArray& variable, const QByteArray& value)
    {
        if (qEnvironmentVariableIsSet(ChildVariable))
            QSKIP("runs in the parent only");
        QProcessEnvironment environment = TestEnvironment::processEnvironment();
        environment.insert(ChildVariable, "1");
        environment.insert(QString::fromLatin1(variable), QString::fromLatin1(value));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
            { "fillsTheWindow", "picturesAreUpright", "rectangleIsFilledExactly", "rectangleIsClampedToTheWindow",
                "destroyingTheWindowWhilePlaying", "openGLFailureIsFatal" });
        const bool ended = child.waitForFinished(240000);
        if (!ended)
            child.kill();
        const QByteArray output = child.readAll();
        QVERIFY2(ended, output.right(20000).constData());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }

private slots:
    void initTestCase()
    {
        // keepaspect=no: the picture fills any rectangle, so its edges are the rectangle's.
        QVERIFY(TestMedia::writeEngineConfiguration("ao=null\nkeepaspect=no\n"));

        CodecsStartup::prepare();
        QVERIFY(SettingsComponent::Get().componentInitialize());
        // The aspect mode that leaves the engine's own aspect options alone.
        SettingsComponent::Get().setValue("video", "aspect", "custom");
        QVERIFY(player().componentInitialize());
        QVERIFY(!TestMedia::solidColour("red").isEmpty());
        QVERIFY(!TestMedia::twoBands().isEmpty());
        openWindow();
    }

    void cleanup()
    {
        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 20000);
        player().setVideoRectangle(-1, -1, -1, -1);
    }

    void cleanupTestCase() { m_window.reset(); }

    void fillsTheWindow()
    {
        play(TestMedia::solidColour("red"));
        const QSize size = deviceSize();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() / 2, size.height() / 2)), 20000);
        const QImage image = grab();
        QCOMPARE(image.size(), size);
        for (const QPoint& p : { QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                 QPoint(size.width() - 1, size.height() - 1) })
            QVERIFY2(isRed(image.pixel(p)), qPrintable(describe(image.pixel(p))));

        // The item follows the video output.
        QTRY_VERIFY(m_window->videoItem()->isVisible());
    }

    void picturesAreUpright()
    {
        play(TestMedia::twoBands());
        const QSize size = deviceSize();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() / 2, size.height() / 4)), 20000);
        QImage image = grab();
        QVERIFY2(isBlue(image.pixel(size.width() / 2, size.height() * 3 / 4)),
            qPrintable(describe(image.pixel(size.width() / 2, size.height() * 3 / 4))));

        // Through the intermediate buffer the picture stays the right way up.
        const QRect rectangle(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2);
        player().setVideoRectangle(rectangle.x(), rectangle.y(), rectangle.width(), rectangle.height());
        QTRY_VERIFY_WITH_TIMEOUT(isBlack(grab().pixel(2, 2)), 20000);
        image = grab();
        const QPoint upper(rectangle.center().x(), rectangle.top() + rectangle.height() / 4);
        const QPoint lower(rectangle.center().x(), rectangle.top() + rectangle.height() * 3 / 4);
        QVERIFY2(isRed(image.pixel(upper)), qPrintable(describe(image.pixel(upper))));
        QVERIFY2(isBlue(image.pixel(lower)), qPrintable(describe(image.pixel(lower))));
    }

    void rectangleIsFilledExactly()
    {
        play(TestMedia::solidColour("red"));
        const QSize size = deviceSize();

        // The whole window as a rectangle is drawn straight into the window.
        player().setVideoRectangle(0, 0, size.width(), size.height());
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() - 1, size.height() - 1)), 20000);

        const QRect rectangles[] = {
            QRect(size.width() / 8, size.height() / 6, size.width() * 5 / 16, size.height() / 3),
            // The page's rectangle in device pixels: the upper-left quarter, whatever the pixel ratio.
            QRect(0, 0, size.width() / 2, size.height() / 2),
        };
        for (const QRect& r : rectangles) {
            player().setVideoRectangle(r.x(), r.y(), r.width(), r.height());
            // A smaller picture leaves nothing of the larger one around it.
            QTRY_VERIFY_WITH_TIMEOUT(isBlack(grab().pixel(size.width() - 1, size.height() - 1)), 20000);
            const QImage image = grab();
            const QString where = QString("in %1,%2 %3x%4 of %5x%6")
                                      .arg(r.x())
                                      .arg(r.y())
                                      .arg(r.width())
                                      .arg(r.height())
                                      .arg(size.width())
                                      .arg(size.height());
            // Its first and last rows and columns are drawn ...
            for (const QPoint& p : { r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight() })
                QVERIFY2(isRed(image.pixel(p)),
                    qPrintable(QString("%1,%2 %3 ").arg(p.x()).arg(p.y()).arg(describe(image.pixel(p))) + where));
            // ... and nothing beyond them.
            const QPoint outside[] = { r.bottomRight() + QPoint(1, 0), r.bottomRight() + QPoint(0, 1),
                r.topLeft() - QPoint(1, 0), r.topLeft() - QPoint(0, 1) };
            for (const QPoint& p : outside) {
                if (!image.rect().contains(p))
                    continue;
                QVERIFY2(isBlack(image.pixel(p)),
                    qPrintable(QString("%1,%2 %3 ").arg(p.x()).arg(p.y()).arg(describe(image.pixel(p))) + where));
            }
        }
    }

    // The video-only mode hides the page in the window the player draws into, so the video shows
    // through where the page covered it, and shows the page again.
    void videoOnlyModeHidesThePage()
    {
        QQuickItem* page = m_window->webView();
        QVERIFY(page);
        page->setProperty("color", QColor(Qt::blue));
        play(TestMedia::solidColour("red"));
        const QSize size = deviceSize();
        const QPoint centre(size.width() / 2, size.height() / 2);
        QTRY_VERIFY_WITH_TIMEOUT(isBlue(grab().pixel(centre)), 20000);

        player().setVideoOnlyMode(true);
        QVERIFY(!page->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(centre)), 20000);

        player().setVideoOnlyMode(false);
        QVERIFY(page->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(isBlue(grab().pixel(centre)), 20000);
        page->setProperty("color", QColor(Qt::transparent));
    }

    void destroyingTheWindowWhilePlaying()
    {
        play(TestMedia::solidColour("red"));
        const QSize size = deviceSize();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() / 2, size.height() / 2)), 20000);

        m_window.reset();
        QVERIFY(!player().window());
        // The engine goes on: the page can still stop it, and a new window shows video again. Without
        // a window there is no page to hide, and nothing to crash on.
        player().setVideoOnlyMode(true);
        player().stop();
        QTRY_VERIFY_WITH_TIMEOUT(player().state() < PlayerComponent::Paused, 20000);

        openWindow();
        play(TestMedia::solidColour("red"));
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() / 2, size.height() / 2)), 20000);
    }

    void rectangleIsClampedToTheWindow()
    {
        // The upper band red, the lower blue: a picture scaled into a rectangle beyond the window would show
        // only its upper part.
        play(TestMedia::twoBands());
        const QSize size = deviceSize();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() / 2, size.height() / 4)), 20000);

        // Far larger than the window (the page asked for 16000 x 16000): the whole window, both bands.
        player().setVideoRectangle(1, 1, 16000, 16000);
        QTRY_VERIFY_WITH_TIMEOUT(isBlack(grab().pixel(0, 0)), 20000);
        QImage image = grab();
        QVERIFY2(isRed(image.pixel(size.width() / 2, size.height() / 4)),
            qPrintable(describe(image.pixel(size.width() / 2, size.height() / 4))));
        QVERIFY2(isBlue(image.pixel(size.width() / 2, size.height() * 3 / 4)),
            qPrintable(describe(image.pixel(size.width() / 2, size.height() * 3 / 4))));
        QVERIFY2(isBlue(image.pixel(size.width() - 1, size.height() - 1)),
            qPrintable(describe(image.pixel(size.width() - 1, size.height() - 1))));

        // Reaching out of the lower right quarter: the picture fills that quarter.
        const QRect quarter(
            size.width() / 2, size.height() / 2, size.width() - size.width() / 2, size.height() - size.height() / 2);
        player().setVideoRectangle(quarter.x(), quarter.y(), 1 << 30, INT_MAX);
        QTRY_VERIFY_WITH_TIMEOUT(isBlack(grab().pixel(size.width() / 4, size.height() / 4)), 20000);
        image = grab();
        const QPoint upper(quarter.center().x(), quarter.top() + quarter.height() / 4);
        const QPoint lower(quarter.center().x(), quarter.top() + quarter.height() * 3 / 4);
        QVERIFY2(isRed(image.pixel(upper)), qPrintable(describe(image.pixel(upper))));
        QVERIFY2(isBlue(image.pixel(lower)), qPrintable(describe(image.pixel(lower))));

        // Wholly outside: nothing of the picture shows, and playback goes on.
        player().setVideoRectangle(-5000, -5000, 100, 100);
        QTRY_VERIFY_WITH_TIMEOUT(isBlack(grab().pixel(size.width() - 1, size.height() - 1)), 20000);
        image = grab();
        for (const QPoint& p : { QPoint(0, 0), QPoint(size.width() / 2, size.height() / 4),
                 QPoint(size.width() / 2, size.height() * 3 / 4) })
            QVERIFY2(isBlack(image.pixel(p)), qPrintable(describe(image.pixel(p))));
        const qlonglong position = player().getPosition();
        QTRY_VERIFY_WITH_TIMEOUT(player().getPosition() > position, 20000);
    }

    void fileWritingOutputIsRefused()
    {
        // The page can write the hidden setting; an output that writes every frame into files is not taken.
        SettingsComponent::Get().setValue("video", "debug.force_vo", "image");
        m_window.reset();
        QTest::ignoreMessage(QtWarningMsg, "Refusing the forced video output (video output image)");
        openWindow();
        SettingsComponent::Get().setValue("video", "debug.force_vo", "");
        QCOMPARE(mpv::qt::GetPropertyValue(player().mpvHandle().raw(), "vo").toList().value(0).toMap().value("name"),
            QVariant("libmpv"));
        play(TestMedia::solidColour("red"));
        const QSize size = deviceSize();
        QTRY_VERIFY_WITH_TIMEOUT(isRed(grab().pixel(size.width() / 2, size.height() / 2)), 20000);
    }

    void openGLFailureIsFatal()
    {
        // The engine has one render context, the main window's: a second video item cannot make one. Its
        // failure travels to the GUI thread and is thrown there.
        if (qgetenv("QSG_RENDER_LOOP") == "basic")
            QSKIP("the basic render loop does not synchronise a window that was never shown");
        QQuickView second;
        second.setSource(itemDocument());
        // Made but never shown: only the grab below synchronises it, once, on this thread.
        second.resize(64, 36);
        second.create();
        auto* item = second.rootObject()->findChild<PlayerQuickItem*>("video");
        QVERIFY(item);
        item->initMpv(&player());
        QSignalSpy failed(item, &PlayerQuickItem::onFatalError);
        second.grabWindow();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("Could not initialize OpenGL."));
        QString thrown;
        try {
            QCoreApplication::sendPostedEvents(item, QEvent::MetaCall);
        } catch (const FatalException& e) {
            thrown = e.message();
        }
        QCOMPARE(thrown, QString("Could not initialize OpenGL."));
        QVERIFY(item->debugInfo().isEmpty());
    }

    void basicRenderLoop() { runChild("QSG_RENDER_LOOP", "basic"); }

    void devicePixelRatioTwo() { runChild("QT_SCALE_FACTOR", "2"); }
};

QTEST_MAIN(TestVideoRenderer)
#include "tst_videorenderer.moc"
