#pragma once

// The codec steps the program takes around its components, for tests that start the player themselves:
// prepare() runs what main() runs before the components exist (codec directories, device id, the helper
// encoder's working directory) and arranges the teardown main() runs when the application object goes.
// Once per process, GUI thread, with the application object in place.
namespace CodecsStartup {
void prepare();
}
