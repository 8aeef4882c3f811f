// tx.ls (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* TxLsCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tx.ls";
  c->Short = "list terminal taxons";
  c->Long = "\n\t";
  return c;
}
