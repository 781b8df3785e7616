// Whether the start-up fetches the steering files. Tests of other parts of
// the loader start it where no update server exists; they turn the fetch off
// so that nothing is fetched and no "Cannot Update!" box appears. On unless
// turned off.
#pragma once

void set_startup_fetch(bool enabled);
