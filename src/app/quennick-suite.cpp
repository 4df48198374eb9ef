// The Quennick suite frame: the file tools' multi-document window.

#include "app/AboutForm.h"
#include "app/AppMgr.h"
#include "app/FMWFrame.h"
#include "app/FormHeapMonitor.h"
#include "app/FormLatestDownload.h"
#include "app/QtProgram.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Only --help and -h are handled before startup; every argument, switches included, goes on
// unchanged in args.
const char* const HelpText =
    "Usage: quennick-suite [switch ...]\n"
    "The Quennick suite: the file tools in one window.\n"
    "\n"
    "Switches begin with '-', '/' or '\\' and ignore case:\n"
    "  /Seekmoor           open a search window at start\n"
    "  /debug              write a diagnostic log to log.txt in the program folder\n"
    "                      (or ~/.local/state/Quennick/ when that folder is not writable)\n"
    "  /SVCSimulate        use the default user's settings instead of your own\n"
    "  --help              show this text and exit\n"
    "\n"
    "Started under a name that contains \"FileSync\" or \"FMW\" (a link such as\n"
    "FileSync -> quennick-suite), it opens the folder-sync window at start.\n";

// The suite's manager: the framework's, with nothing to uninstall.
class TQNSuiteAppMgr : public TAppMgr {
protected:
    // Empty overrides: the suite has no uninstall stages of its own to carry out.
    void DoUninstallApp() override {}
    void DoUninstallFinalize() override {}
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(HelpText, stdout);
            return 0;
        }
    }

    InitAppUnit(args);
    TQtProgram program(argc, argv, "Quennick Suite", "quennick-suite");
    // A manager that comes back closing ends the program before any window is made.
    auto mgr = TAppMgr::Create<TQNSuiteAppMgr>(args, &program.Host());
    if (mgr->FClosing) return 0;

    // All forms are locals of main, so they live through program.Exec and are destroyed, in
    // reverse order, only after the event loop ends.
    TFormFrame formFrame;
    TFormHeapMonitor heapMonitor;
    program.Host().SetHeapMonitor(&heapMonitor);
    // The same heap monitor is given to both the host and the frame.
    formFrame.SetHeapMonitor(&heapMonitor);
    TAboutForm aboutForm("Quennick Suite", BrevantaVersion);
    formFrame.SetAboutForm(&aboutForm);
    // The update check runs at start where an update address is set; its window shows
    // itself only for a newer version.
    TFormLatestDownload latestDownload(BrevantaVersion);
    formFrame.SetLatestDownload(&latestDownload);
    // The check starts before the frame is shown and before the event loop runs.
    latestDownload.Start();
    formFrame.show();
    program.Exec();
    return 0;
}
