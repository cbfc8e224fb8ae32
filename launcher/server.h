// The local server: 127.0.0.1 on a port the system picks, serving `site` and
// the API to the import page alone.
#pragma once

#include "startup/release_layout.h"
#include "startup/target.h"

class TransferCancel;

// Sets up the server, prints the banner, opens the browser unless told not to,
// and blocks in the listen loop. Returns the loop's success flag.
// The imports' transfers use `cancel` (one of the server's own when null).
bool serve_until_closed(const LaunchOptions& options, const ImportTarget& target,
                        const ReleaseLayout& layout, TransferCancel* cancel = nullptr);
