// The initial reconstruction of a tree: terminals take their taxa's ranges, every node with exactly two
// informative descendants the cheaper of vicariance and full sympatry (a tie gives sympatry), every other
// node no event. This is the one place where SetL and SetR are decided.
#include "events/events.h"

namespace events {

Recons OR(const raster::Raster& r, const tree::Tree& t, double size, double sympSize, bool useLen) {
  Recons rc;
  rc.ID = "or";
  rc.Tree = &t;
  rc.Raster = &r;
  rc.UseLen = useLen;
  rc.Size = size;
  rc.SympSize = sympSize;
  rc.Rec.resize(t.Nodes.size());
  for (int i = static_cast<int>(t.Nodes.size()) - 1; i >= 0; i--) {
    Node& n = rc.Rec[i];
    const tree::Node* tn = t.Nodes[i].get();
    n.Node = tn;
    const raster::Taxon* tax = tn->Term.empty() ? nullptr : r.Taxon(tn->Term);
    if (tax) {
      // A taxon's sets never change: the terminal reads the raster's words, which outlive it.
      n.Obs.ShareWith(tax->Obs);
      n.Fill.ShareWith(tax->Fill);
    } else {
      n.Obs = bitfield::Bitfield(r.Fields);
      n.Fill = bitfield::Bitfield(r.Fields);
    }
    if (!tn->Term.empty()) {
      if (!tax) continue;  // a terminal without records: empty, cost 0
      n.Cells = n.Obs.Count();
      if (size > 0) n.Cost = rc.sizeTerm(n.Cells, tn);
      continue;
    }
    int informative = 0;
    for (const tree::Node* d = tn->First; d; d = d->Sister) {
      const Node& e = rc.Rec[d->Index];
      n.Obs.Union(e.Obs);
      n.Fill.Union(e.Fill);
      if (e.Obs.Count() == 0) continue;
      if (informative == 0) n.SetL = d->Index;
      if (informative == 1) n.SetR = d->Index;
      informative++;
    }
    if (informative != 2) {
      n.SetL = n.SetR = -1;
    } else {
      // The choice is made with every event cost at 1, the terms summed in this order.
      double cv = rc.vicariance(i), cs = rc.sympatry(i);
      if (size > 0) {
        const double a = rc.sizeTerm(n.Obs.Count(), tn);
        cs = cs + a;
        cv = a + cv;
      }
      n.Flag = cs > cv ? FlagVic : FlagSympFull;
    }
    // The node's range and cost as optimize gives them, so that one set of codes has one cost whichever
    // way it was reached.
    rc.optimize(i);
  }
  for (Node& n : rc.Rec) n.Lines = LinesOf(n.Obs, n.Fill);
  rc.Rec.ShareTerminals();
  return rc;
}

}  // namespace events
