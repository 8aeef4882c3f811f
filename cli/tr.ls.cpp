// tr.ls: the identifiers of the trees in trees.tab, one a line.
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  auto trees = loadTrees();
  if (!trees) return cmdapp::Failure(cmd, trees.error().msg);
  sys::Output& out = sys::Stdout();
  for (const auto& t : *trees) {
    out.Write(t.ID);
    out.Put('\n');
  }
  // The dispatcher flushes standard output once the handler returns and reports a failure there as
  // this command's; flushing here too would report a full disk twice.
  return 0;
}

}  // namespace

cmdapp::Command* TrLsCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tr.ls";
  c->Short = "list trees";
  c->Long = R"(
Tr.ls prints the identifier of every tree stored in the trees file 'trees.tab'.
	)";
  return c;
}
