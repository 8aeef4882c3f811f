// r.bay (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* RBayCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "r.bay [-c|--columns number] <name>";
  c->Short = "export to BayArea";
  c->Long = "\n\t";
  return c;
}
