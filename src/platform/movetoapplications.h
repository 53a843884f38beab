#pragma once

// The start-up step that may offer to move the application into the system's applications folder.
// Programs here are installed by the package manager, so there is nothing to offer: it does nothing.
namespace MoveToApplications {
void Run();
}
