// ev.map (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* EvMapCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.map [-i|--input file] [-s|--size number] [<imagemap>]";
  c->Short = "print reconstructions in a map";
  c->Long = "\n\t";
  return c;
}
