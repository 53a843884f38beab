import QtQuick 2.4
import Sandrel 1.0
import QtWebEngine 1.7
import QtWebChannel 1.0
import QtQuick.Window 2.2
import QtQuick.Controls 1.4

SandrelWindow
{
  id: mainWindow
  title: "Orvelle Media Player"
  objectName: "mainWindow"
  minimumHeight: windowMinSize.height
  minimumWidth: windowMinSize.width
  // The window reaches its items only through these two.
  webView: web
  videoItem: video

  // Read by start-up once the document is loaded: the components are published on it.
  property QtObject webChannel: web.webChannel

  // The editing and navigation keys reach the page only in the desktop web mode.
  function runWebAction(action)
  {
    if (webDesktopMode)
      web.triggerWebAction(action)
  }

  Action
  {
    shortcut: components.system.isMacos ? "Ctrl+Meta+F" : "F11"
    enabled: webDesktopMode
    onTriggered: toggleFullscreen()
  }

  Action
  {
    shortcut: "Alt+Return"
    enabled: webDesktopMode && components.system.isWindows
    onTriggered: toggleFullscreen()
  }

  Action
  {
    shortcut: StandardKey.Close
    enabled: webDesktopMode
    onTriggered: close()
  }

  Action
  {
    shortcut: components.system.isMacos ? "Ctrl+M" : "Meta+Down"
    enabled: webDesktopMode
    onTriggered: minimizeWindow()
  }

  Action
  {
    shortcut: StandardKey.Quit
    enabled: webDesktopMode
    onTriggered: close()
  }

  Action
  {
    shortcut: "Ctrl+Shift+D"
    enabled: webDesktopMode
    onTriggered: toggleDebug()
  }

  Action
  {
    shortcut: StandardKey.Copy
    onTriggered: runWebAction(WebEngineView.Copy)
  }

  Action
  {
    shortcut: StandardKey.Cut
    onTriggered: runWebAction(WebEngineView.Cut)
  }

  Action
  {
    shortcut: StandardKey.Paste
    onTriggered: runWebAction(WebEngineView.Paste)
  }

  Action
  {
    shortcut: StandardKey.SelectAll
    onTriggered: runWebAction(WebEngineView.SelectAll)
  }

  Action
  {
    shortcut: StandardKey.Undo
    onTriggered: runWebAction(WebEngineView.Undo)
  }

  Action
  {
    shortcut: StandardKey.Redo
    onTriggered: runWebAction(WebEngineView.Redo)
  }

  Action
  {
    shortcut: StandardKey.Back
    onTriggered: runWebAction(WebEngineView.Back)
  }

  Action
  {
    shortcut: StandardKey.Forward
    onTriggered: runWebAction(WebEngineView.Forward)
  }

  // The player draws the video onto the window's background, under the web view.
  MpvVideo
  {
    id: video
    objectName: "video"
    width: 0
    height: 0
    visible: false
  }

  WebEngineView
  {
    id: web
    objectName: "web"
    settings.errorPageEnabled: false
    settings.localContentCanAccessRemoteUrls: true
    settings.localContentCanAccessFileUrls: true
    settings.allowRunningInsecureContent: true
    settings.playbackRequiresUserGesture: false
    // The engine would hand links of schemes it does not handle itself (steam:, smb:, vnc:, ...) to the
    // desktop's URL opener, which starts whatever program claims them; only openExternalUrl, with an http
    // or https address, may leave the window.
    settings.unknownUrlSchemePolicy: WebEngineSettings.DisallowUnknownUrlSchemes
    // Without it the page's full-screen requests (a video element going full screen) never arrive.
    settings.fullScreenSupportEnabled: true
    profile.httpUserAgent: components.system.getUserAgent()
    profile.httpCacheType: WebEngineProfile.MemoryHttpCache
    url: mainWindow.webUrl
    focus: true
    width: mainWindow.width
    height: mainWindow.height

    property string currentHoveredUrl: ""
    onLinkHovered: currentHoveredUrl = hoveredUrl

    userScripts: [
      WebEngineScript
      {
        name: "nativeshell"
        sourceCode: components.system.getNativeShellScript()
        injectionPoint: WebEngineScript.DocumentCreation
        worldId: WebEngineScript.MainWorld
      }
    ]

    Component.onCompleted:
    {
      forceActiveFocus()
      mainWindow.reloadWebClient.connect(reload)
    }

    onLoadingChanged:
    {
      if (loadRequest.status == WebEngineLoadRequest.LoadStartedStatus)
        console.log("WebEngineLoadRequest starting: " + loadRequest.url);
      else if (loadRequest.status == WebEngineLoadRequest.LoadSucceededStatus)
      {
        console.log("WebEngineLoadRequest success: " + loadRequest.url);
        // The engine puts about:blank#blocked in place of an internal page that a page asked for, and
        // such a load never passes onNavigationRequested: the window goes back to the page it left.
        if (!mainWindow.mayShowPage(loadRequest.url))
        {
          if (canGoBack)
            goBack();
          else
            url = Qt.binding(function () { return mainWindow.webUrl; });
          return;
        }
        // A later load that worked (the "reload" host command, a changed address) ends the error.
        errorLabel.visible = false;
      }
      else if (loadRequest.status == WebEngineLoadRequest.LoadFailedStatus)
      {
        console.log("WebEngineLoadRequest failure: " + loadRequest.url + " error code: " + loadRequest.errorCode);
        errorLabel.visible = true;
        errorLabel.text = "Error loading client, this is bad and should not happen<br>" +
                          "You can try to <a href='reload'>reload</a> or head to our " +
                          "<a href='https://orvelle.tv/support'>support page</a>" +
                          "<br><br>Actual Error: <pre>" + escapeText(loadRequest.errorString) +
                          " [" + loadRequest.errorCode + "]</pre><br><br>" +
                          "Provide the <a target='_blank' href='file://" + mainWindow.logFilePath +
                          "'>logfile</a> as well.";
      }
    }

    // The error text is rich text: the error string must not be read as markup.
    function escapeText(text)
    {
      return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
    }

    // Whoever asks (a link, the page's location, a frame's target, a redirect, the start address), the
    // window's page is a web page or one of the program's own: the components are published to it.
    onNavigationRequested:
    {
      if (request.isMainFrame && !mainWindow.mayShowPage(request.url))
        request.action = WebEngineNavigationRequest.IgnoreRequest;
    }

    onNewViewRequested:
    {
      if (!request.userInitiated)
        return;
      // The address the page asked for; the hovered link only stands in when the request has none.
      var target = request.requestedUrl.toString();
      if (target === "")
        target = currentHoveredUrl;
      console.log("Opening external URL: " + target);
      components.system.openExternalUrl(target);
    }

    onFullScreenRequested:
    {
      console.log("Request fullscreen: " + request.toggleOn);
      mainWindow.setFullScreen(request.toggleOn);
      request.accept();
    }

    onJavaScriptConsoleMessage:
    {
      components.system.info(message);
    }

    onCertificateError:
    {
      console.log(error.url + " :" + error.description + error.error);
      if (components.settings.ignoreSSLErrors())
      {
        error.ignoreCertificateError();
        return;
      }
      // A refused certificate only shows as a failed request inside the page; the start page tells
      // the user why.
      var detail = JSON.stringify({ url: String(error.url), description: String(error.description) });
      runJavaScript("window.dispatchEvent(new CustomEvent('orvelle-certificate-error', { detail: " + detail + " }));");
    }
  }

  Text
  {
    id: errorLabel
    z: 5
    anchors.centerIn: parent
    color: "#999999"
    linkColor: "#a85dc3"
    text: "Generic error"
    font.pixelSize: 32
    font.bold: true
    visible: false
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.StyledText

    // The log link opens the program's own log file; every other link goes through the system component,
    // which opens only web addresses.
    onLinkActivated:
    {
      if (link === "file://" + mainWindow.logFilePath)
      {
        mainWindow.openLogFile();
      }
      else if (link === "reload")
      {
        errorLabel.visible = false;
        // A failed load is never committed, so reload() would show the page before it (or nothing
        // at all): load the client's address again, keeping the url bound to it.
        web.url = Qt.binding(function () { return mainWindow.webUrl; });
      }
      else
      {
        components.system.openExternalUrl(link);
      }
    }
  }

  Rectangle
  {
    id: debug
    color: "black"
    z: 10
    anchors.centerIn: parent
    width: parent.width
    height: parent.height
    opacity: 0.7
    visible: mainWindow.showDebugLayer

    Text
    {
      id: debugLabel
      width: (parent.width - 50) / 2
      height: parent.height - 25
      anchors.left: parent.left
      anchors.leftMargin: 64
      anchors.top: parent.top
      anchors.topMargin: 54
      anchors.bottomMargin: 54
      color: "white"
      font.pixelSize: Math.round(height / 65)
      wrapMode: Text.WrapAnywhere
      text: mainWindow.debugInfo + "Window and web\n" +
            "  Window size: " + parent.width + "x" + parent.height + " - " + web.width + "x" + web.height + "\n" +
            "  DevicePixel ratio: " + Screen.devicePixelRatio + "\n"
    }

    Text
    {
      id: videoLabel
      width: (parent.width - 50) / 2
      height: parent.height - 25
      anchors.right: parent.right
      anchors.rightMargin: 64
      anchors.left: debugLabel.right
      anchors.top: parent.top
      anchors.topMargin: 54
      anchors.bottomMargin: 54
      color: "white"
      font.pixelSize: Math.round(height / 65)
      wrapMode: Text.WrapAnywhere
      text: mainWindow.videoInfo
    }
  }
}
