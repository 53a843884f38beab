#include "ui/sandrelwindow.h"

#include "core/fatalexception.h"
#include "player/playercomponent.h"
#include "player/playerquickitem.h"
#include "settings/settingscomponent.h"

#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

namespace {
// A main window whose items carry names of their own, beside decoys under the names the program's
// document gives its web view and video item: everything must reach the declared items.
const QByteArray RenamedDocument = R"qml(
import QtQuick 2.4
import Sandrel 1.0

SandrelWindow
{
  webView: page
  videoItem: picture

  MpvVideo { id: decoyVideo; objectName: "video"; width: 0; height: 0; visible: false }
  MpvVideo { id: picture; objectName: "picture"; width: 0; height: 0; visible: false }

  Item
  {
    id: decoyWeb
    objectName: "web"
    property color backgroundColor: "red"
    property string calls: ""
    function goBack() { calls += "goBack;" }
    function goForward() { calls += "goForward;" }
  }

  Item
  {
    id: page
    objectName: "page"
    anchors.fill: parent
    property color backgroundColor: "red"
    property string calls: ""
    property bool isFullScreen: false
    function goBack() { calls += "goBack;" }
    function goForward() { calls += "goForward;" }
    function fullScreenCancelled() { isFullScreen = false; calls += "fullScreenCancelled;" }
  }
}
)qml";

// Items under the program's own names, but none declared to the window.
const QByteArray UndeclaredDocument = R"qml(
import QtQuick 2.4
import Sandrel 1.0

SandrelWindow
{
  MpvVideo { objectName: "video"; width: 0; height: 0; visible: false }
  Item { objectName: "web"; anchors.fill: parent }
}
)qml";

PlayerComponent& player() { return PlayerComponent::Get(); }
}

class TestWindowItems : public QObject {
    Q_OBJECT

    QQmlEngine* m_engine = nullptr;
    std::unique_ptr<SandrelWindow> m_window;

    template <typename T = QQuickItem> T* item(const QString& name) { return m_window->findChild<T*>(name); }

    // The methods called on an item, in order.
    QStringList calls(const QString& name)
    {
        return item(name)->property("calls").toString().split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }

    SandrelWindow* create(const QByteArray& document)
    {
        QQmlComponent component(m_engine);
        component.setData(document, QUrl("qrc:/test/window.qml"));
        auto* window = qobject_cast<SandrelWindow*>(component.create());
        if (!window)
            qWarning() << component.errors();
        return window;
    }

    QString fatalMessage(QQuickWindow* window)
    {
        try {
            player().setQtQuickWindow(window);
        } catch (const FatalException& e) {
            return e.message();
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(SettingsComponent::Get().componentInitialize());
        // Registers the video item's QML type.
        player();
        SandrelWindow::RegisterClass();
        m_engine = new QQmlEngine(this);
        m_window.reset(create(RenamedDocument));
        QVERIFY(m_window);
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The window hands itself to the player from the event loop.
        QTRY_COMPARE(player().window(), static_cast<QQuickWindow*>(m_window.get()));
    }

    void cleanupTestCase() { m_window.reset(); }

    void accessorsReturnTheDeclaredItems()
    {
        QVERIFY(item("page"));
        QVERIFY(item("web"));
        QCOMPARE(m_window->webView(), item("page"));
        QCOMPARE(m_window->videoItem(), item<PlayerQuickItem>("picture"));
        QVERIFY(item<PlayerQuickItem>("video"));

        // An item the window was handed and that is gone reads as null.
        auto* gone = new QQuickItem(m_window->contentItem());
        QQuickItem* page = m_window->webView();
        m_window->setWebView(gone);
        delete gone;
        QCOMPARE(m_window->webView(), nullptr);
        m_window->setWebView(page);
    }

    void videoOnlyModeHidesTheDeclaredWebView()
    {
        player().setVideoOnlyMode(true);
        QVERIFY(!item("page")->isVisible());
        QVERIFY(item("web")->isVisible());
        player().setVideoOnlyMode(false);
        QVERIFY(item("page")->isVisible());
    }

    void playerReachesTheDeclaredVideoItem()
    {
        QCOMPARE(fatalMessage(m_window.get()), QString());
        // The item the player was handed follows the video output; the decoy does not.
        emit player().windowVisible(true);
        QVERIFY(item("picture")->isVisible());
        QVERIFY(!item("video")->isVisible());
        // The window recolours the declared web view under the video.
        QTRY_COMPARE(item("page")->property("backgroundColor").value<QColor>(), QColor(Qt::transparent));
        emit player().windowVisible(false);
        QVERIFY(!item("picture")->isVisible());
        QTRY_COMPARE(item("page")->property("backgroundColor").value<QColor>(), QColor("#000000"));
        QCOMPARE(item("web")->property("backgroundColor").value<QColor>(), QColor("red"));
    }

    void mouseButtonsNavigateTheDeclaredWebView_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("desktop");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("back") << int(Qt::BackButton) << true << QStringList { "goBack" };
        QTest::newRow("forward") << int(Qt::ForwardButton) << true << QStringList { "goForward" };
        QTest::newRow("left") << int(Qt::LeftButton) << true << QStringList {};
        QTest::newRow("back in the TV web mode") << int(Qt::BackButton) << false << QStringList {};
    }

    void mouseButtonsNavigateTheDeclaredWebView()
    {
        QFETCH(int, value);
        const auto button = Qt::MouseButton(value);
        QFETCH(bool, desktop);
        QFETCH(QStringList, expected);

        item("page")->setProperty("calls", QString());
        const bool before = m_window->property("webDesktopMode").toBool();
        m_window->setProperty("webDesktopMode", desktop);
        // Through the window's own event filter, as the window system's events go.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), button, button, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), button, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window.get(), &release);
        m_window->setProperty("webDesktopMode", before);

        QTRY_COMPARE(calls("page"), expected);
        QCOMPARE(calls("web"), QStringList());
    }

    void leavingFullScreenEndsThePagesFullScreen()
    {
        item("page")->setProperty("calls", QString());
        item("page")->setProperty("isFullScreen", true);
        SettingsComponent::Get().setValue("main", "fullscreen", true);
        QTRY_COMPARE(m_window->visibility(), QWindow::FullScreen);
        QCOMPARE(calls("page"), QStringList());
        SettingsComponent::Get().setValue("main", "fullscreen", false);
        QTRY_COMPARE(m_window->visibility(), QWindow::Windowed);
        QTRY_COMPARE(calls("page"), QStringList { "fullScreenCancelled" });
        QCOMPARE(calls("web"), QStringList());
    }

    // Items under the old names, undeclared, are no longer found: the player stops at the missing video
    // item, and there is no web view to hide.
    void undeclaredItemsAreNotFound()
    {
        std::unique_ptr<SandrelWindow> undeclared(create(UndeclaredDocument));
        QVERIFY(undeclared);
        QCOMPARE(undeclared->webView(), nullptr);
        QCOMPARE(undeclared->videoItem(), nullptr);
        QCOMPARE(fatalMessage(undeclared.get()), QString("Failed to load video element."));

        auto* web = undeclared->findChild<QQuickItem*>("web");
        QVERIFY(web);
        undeclared->setWebVisible(false);
        QVERIFY(web->isVisible());

        // A window that is not the main window has no video item for the player either.
        QQuickWindow plain;
        auto* video = new PlayerQuickItem(plain.contentItem());
        video->setObjectName("video");
        QCOMPARE(fatalMessage(&plain), QString("Failed to load video element."));
    }
};

QTEST_MAIN(TestWindowItems)
#include "tst_windowitems.moc"
