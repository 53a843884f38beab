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

  // Read by start-up once the document is loaded: the components are published on it.
  property QtObject webChannel: web.webChannel

  WebEngineView
  {
    id: web
    objectName: "web"
    width: mainWindow.width
    height: mainWindow.height
    focus: true
  }
}
