// tr.ls (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* TrLsCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tr.ls";
  c->Short = "list trees";
  c->Long = "\n\t";
  return c;
}
