// tx.ls: the names of the taxa in records.tab, one a line, in the order they are first met.
#include "commands.h"

namespace {

int run(cmdapp::Command& cmd, const std::vector<std::string>&) {
  auto data = loadData();
  if (!data) return cmdapp::Failure(cmd, data.error().msg);
  sys::Output& out = sys::Stdout();
  for (const auto& t : data->Ls) {
    out.Write(t->Name);
    out.Put('\n');
  }
  if (auto ok = out.Flush(); !ok) return cmdapp::Failure(cmd, ok.error().msg);
  return 0;
}

}  // namespace

cmdapp::Command* TxLsCommand() {
  auto* c = new cmdapp::Command;
  c->Run = run;
  c->UsageLine = "tx.ls";
  c->Short = "list terminal taxons";
  c->Long = R"(
Tx.ls list all terminals in the 'records.tab' file.
	)";
  return c;
}
