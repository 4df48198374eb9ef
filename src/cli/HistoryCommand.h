// "quennick history": every version of a file, and the operations on its history.
#pragma once

#include <string>
#include <vector>

// Args are the words after "history". Returns the exit code: 0 done, 1 when something was
// left alone or failed, 2 on bad arguments.
int RunHistoryCommand(const std::vector<std::string>& args);
