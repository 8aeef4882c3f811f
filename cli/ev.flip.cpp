// ev.flip (not yet written).
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  return cmdapp::Failure(cmd, "not implemented yet");
}

}  // namespace

cmdapp::Command* EvFlipCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "ev.flip [-b|--brlen] [-c|--columns number] [-f|--fill number]\n\t[-m|--random number] [--found number] [--point number] [--symp number]\n\t[--vic number] [-o|--output file] [-p|--procs number]\n\t[-r|--replicates number] [-v|--verbose] [-z|--size number]\n\t[-sympSize number]";
  c->Short = "flip search with four events";
  c->Long = "\n\t";
  return c;
}
