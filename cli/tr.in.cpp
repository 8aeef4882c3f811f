// tr.in (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* TrInCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tr.in [-i|--input file] tree-id";
  c->Short = "import a parenthetical tree";
  c->Long = "\n\t";
  return c;
}
