/*
 * nativeshell.js: the bridge between a page shown in the program's window and the program.
 *
 * The build writes nativeshell.js from this file, with Qt's own web-channel client (qwebchannel.js)
 * in place of the marker line below. The program reads nativeshell.js, replaces its data placeholder
 * with the page's start data (Base64 of UTF-8 JSON) and injects the result into every page of its
 * window when the document is created, in the page's own JavaScript world.
 *
 * Everything the page needs is under one global name, window.NativeShell:
 *
 *   NativeShell.data         the start data: deviceName, scriptPath, mode ("desktop", "tv" or "auto"),
 *                            sections, settingsDescriptions and settings (every section's values)
 *   NativeShell.ready        a Promise that resolves to NativeShell.components once the channel is
 *                            open, or rejects when the page is not shown by the program
 *   NativeShell.components   null until then; then the program's components by name: settings, input,
 *                            system, display, player, power and taskbar (a component that failed to
 *                            start is missing)
 *   NativeShell.onReady(fn)  calls fn(components) once the channel is open
 *
 * The transport carries one channel: a second QWebChannel on it would take the program's answers
 * away from the first, so the page uses the components handed out here.
 *
 * The channel is asynchronous: a method's result arrives in a callback given as the last argument,
 * signals are connected with connect(), and properties are read as plain members:
 *
 *   NativeShell.onReady(function (c) {
 *     c.system.hello("1.0");
 *     c.settings.value("main", "fullscreen", function (on) { ... });
 *     c.settings.sectionValueUpdate.connect(function (section, values) { ... });
 *   });
 */
(function () {
@qwebchannel.js@

  // qwebchannel.js exports itself to a CommonJS "module" when it sees one; never to the page's.
  var module;

  var componentNames = ["settings", "input", "system", "display", "player", "power", "taskbar"];

  function decodeStartData(base64) {
    try {
      // atob gives one character per byte; the device name and the settings may be any UTF-8 text.
      var binary = atob(base64);
      var bytes = new Uint8Array(binary.length);
      for (var i = 0; i < binary.length; ++i)
        bytes[i] = binary.charCodeAt(i);
      return JSON.parse(new TextDecoder("utf-8").decode(bytes));
    } catch (error) {
      console.error("NativeShell: the start data could not be read: " + error);
      return {};
    }
  }

  var shell = {
    data: decodeStartData("@@data@@"),
    components: null,
    ready: null,
    onReady: function (callback) {
      shell.ready.then(callback);
    }
  };

  shell.ready = new Promise(function (resolve, reject) {
    if (typeof qt === "undefined" || !qt.webChannelTransport) {
      reject(new Error("NativeShell: this page is not shown by the program, there is no channel"));
      return;
    }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      var components = {};
      componentNames.forEach(function (name) {
        if (channel.objects[name])
          components[name] = channel.objects[name];
      });
      shell.components = components;
      resolve(components);
    });
  });
  // A page that never asks for the channel must not see an unhandled rejection.
  shell.ready.catch(function () {});

  if (!("NativeShell" in window))
    Object.defineProperty(window, "NativeShell", { value: shell, writable: false, configurable: false });
})();
