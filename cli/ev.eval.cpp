// ev.eval (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* EvEvalCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.eval [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-i|--input file] [--found number] [--point number] [--symp number]\n\t[--vic number] [-z|--size number] [-sympSize number]";
  c->Short = "evaluate four event reconstructions";
  c->Long = "\n\t";
  return c;
}

void setRasterFlags(cmdapp::Command&) {}
void setEventFlags(cmdapp::Command&) {}
