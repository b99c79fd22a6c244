// The magic commands of the kernel: the full table of command words, the
// help and quick reference, %lsmagic, and the set-up that builds them.
//
// Every command word of the kernel is entered at start-up. A command whose
// handler is not part of this build answers "'%x' is not available in this
// build" and stays out of %lsmagic and %help until its handler is
// registered (MagicTable::Register), so the listings show only what works.
#pragma once

#include <string>
#include <vector>

#include "services/jupyterkernel/magic_dispatch.h"

namespace kv::jupyterkernel::magics {

// Enters every command word into the magic table (keeping handlers already
// registered), builds the help texts and the snippets, and hands the
// snippet lookup to cell evaluation. Call once at start-up, after the
// configuration holds `dockermode` and `ConnectionManagementAllowed` and
// before initializeMagics.
void InstallMagics();

// The kernel's 48 command words, "%nil" included.
const std::vector<std::string>& MagicCommandWords();

// Builds the help tables from the built-in texts and withholds the
// connection-management commands (and gives connect its hosted help) when
// `dockermode` is "zentrova" or `ConnectionManagementAllowed` is not
// exactly "true".
void initializeHelp();

MagicOutcome lsMagicHandler(const ParamMap& params, const MsgReceipt& receipt);
// %help and %quickref.
MagicOutcome helpHandler(const ParamMap& params, const MsgReceipt& receipt);

// The position of the first entry equal to `word`, or -1.
int indexOf(const std::string& word, const std::vector<std::string>& list);
// Removes `word` from the documented commands, keeping the order of the rest.
void removeCommand(const std::string& word);

// The documented commands that are listed now, in listing order: those of
// the help tables whose handler is available.
std::vector<std::string> ListedCommands();

}  // namespace kv::jupyterkernel::magics
