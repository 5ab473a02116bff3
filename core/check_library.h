// The audio format the hosts are built for, checked against the engine.
#pragma once

// Throws std::runtime_error with the text of the first check that fails.
void check_library();
