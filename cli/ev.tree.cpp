// ev.tree (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* EvTreeCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.tree [-i|--input file] [--stepX number] [--stepY number]";
  c->Short = "exports a tree reconstruction";
  c->Long = "\n\t";
  return c;
}
