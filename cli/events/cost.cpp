// Cost evaluation: the range and cost of each internal node from its descendants and its code, the walk
// from a node to the root (DownPass, the reference, and TryCode, the search's), the event-cost setters and
// the random perturbation.
//
// Hot path: optimize, DownPass and TryCode allocate nothing, lock nothing and call nothing virtual. The bit
// kernels below work a 64-bit lane at a time and are built twice by target_clones, once with the
// processor's population count instruction, picked at load time.
//
// Costs are compared for exact equality, so every cost is added up in one order only: integer counts
// first, then the float terms in the order the formulas below write them. TryCode re-adds the kept terms
// of a node in exactly that order, which is why it gives the same doubles as DownPass.
#include <bit>

#include "events/events.h"

namespace events {

namespace {

using bitfield::Lane;

#define RANMOR_HOT RANMOR_POPCNT_CLONES

// n becomes a OR b, Obs and Fill; tells whether n changed and counts its new observed pixels.
RANMOR_HOT bool unionInto(Lane* nObs, Lane* nFill, const Lane* aObs, const Lane* aFill, const Lane* bObs,
                          const Lane* bFill, int lanes, int* cells) {
  Lane diff = 0;
  int c = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane o = aObs[k] | bObs[k], f = aFill[k] | bFill[k];
    diff |= (o ^ nObs[k]) | (f ^ nFill[k]);
    nObs[k] = o;
    nFill[k] = f;
    c += std::popcount(o);
  }
  *cells = c;
  return diff != 0;
}

// n becomes a copy of a, Obs and Fill; tells whether n changed and counts its new observed pixels.
RANMOR_HOT bool copyInto(Lane* nObs, Lane* nFill, const Lane* aObs, const Lane* aFill, int lanes, int* cells) {
  Lane diff = 0;
  int c = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane o = aObs[k], f = aFill[k];
    diff |= (o ^ nObs[k]) | (f ^ nFill[k]);
    nObs[k] = o;
    nFill[k] = f;
    c += std::popcount(o);
  }
  *cells = c;
  return diff != 0;
}

// out becomes a OR b, Obs and Fill; tells whether that differs from cmp and counts its observed pixels.
// out may be a or b.
RANMOR_HOT bool unionCmp(Lane* outObs, Lane* outFill, const Lane* aObs, const Lane* aFill, const Lane* bObs,
                         const Lane* bFill, const Lane* cmpObs, const Lane* cmpFill, int lanes, int* cells) {
  Lane diff = 0;
  int c = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane o = aObs[k] | bObs[k], f = aFill[k] | bFill[k];
    diff |= (o ^ cmpObs[k]) | (f ^ cmpFill[k]);
    outObs[k] = o;
    outFill[k] = f;
    c += std::popcount(o);
  }
  *cells = c;
  return diff != 0;
}

bool differs(const Lane* aObs, const Lane* aFill, const Lane* bObs, const Lane* bFill, int lanes) {
  Lane diff = 0;
  for (int k = 0; k < lanes; k++) diff |= (aObs[k] ^ bObs[k]) | (aFill[k] ^ bFill[k]);
  return diff != 0;
}

// The two crossed counts of a vicariance: in(L, R) and in(R, L), in one pass.
RANMOR_HOT void common2(const Lane* lObs, const Lane* lFill, const Lane* rObs, const Lane* rFill, int lanes,
                        int* inLR, int* inRL) {
  int a = 0, b = 0;
  for (int k = 0; k < lanes; k++) {
    a += std::popcount(lObs[k] & rFill[k]);
    b += std::popcount(rObs[k] & lFill[k]);
  }
  *inLR = a;
  *inRL = b;
}

// The four counts of a sympatry, in one pass: in(L, n), in(n, L), in(R, n), in(n, R).
RANMOR_HOT void common4(const Lane* nObs, const Lane* nFill, const Lane* lObs, const Lane* lFill,
                        const Lane* rObs, const Lane* rFill, int lanes, int* out) {
  int a = 0, b = 0, c = 0, d = 0;
  for (int k = 0; k < lanes; k++) {
    a += std::popcount(lObs[k] & nFill[k]);
    b += std::popcount(nObs[k] & lFill[k]);
    c += std::popcount(rObs[k] & nFill[k]);
    d += std::popcount(nObs[k] & rFill[k]);
  }
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

RANMOR_HOT int common1(const Lane* aObs, const Lane* bFill, int lanes) {
  int c = 0;
  for (int k = 0; k < lanes; k++) c += std::popcount(aObs[k] & bFill[k]);
  return c;
}

// The event formulas, each written once; the counts come from the caller.

double vicFormula(const Recons& r, int inLR, int cellL, int inRL, int cellR, const tree::Node* l,
                  const tree::Node* rt) {
  const int a = inLR + (inLR == cellL ? 1 : 0);
  const int b = inRL + (inRL == cellR ? 1 : 0);
  return (r.weigh(a, l) + r.weigh(b, rt)) + r.VicC;
}

// in = {in(L, n), in(n, L), in(R, n), in(n, R)}.
double sympFormula(const Recons& r, int cellN, int cellL, int cellR, const int* in, const tree::Node* l,
                   const tree::Node* rt) {
  const int costL = (cellL - in[0]) + (cellN - in[1]);
  const int costR = (cellR - in[2]) + (cellN - in[3]);
  const double extra = r.SympSize > 0 ? cellN / r.SympSize : 0;
  return ((r.weigh(costR, rt) + r.weigh(costL, l)) + r.SympC) + extra;
}

double pointFormula(const Recons& r, int m, int cellD, const tree::Node* d) {
  const int x = (cellD - m) + (cellD - 1) + (m == 0 ? 2 : 0);
  return r.weigh(x, d) + r.PointC;
}

double founderFormula(const Recons& r, int m, int cellD, const tree::Node* d) {
  const int x = m + (cellD - 1) + (m == cellD ? 2 : 0);
  return r.weigh(x, d) + r.FoundC;
}

// Whether the entry carries an event: resolved, with one of the codes 1 to 8.
bool hasEvent(const Node& n) { return n.SetL >= 0 && n.Flag >= FlagVic && n.Flag <= FlagFoundSetL; }

// The range a code gives its node: 0 none (no event), 1 the union of L and R, 2 L's, 3 R's.
int rangeClass(const Node& n, int code) {
  if (n.SetL < 0) return 0;
  switch (code) {
    case FlagVic:
    case FlagSympFull:
      return 1;
    case FlagSympSetL:
    case FlagPointSetL:
    case FlagFoundSetL:
      return 2;
    case FlagSympSetR:
    case FlagPointSetR:
    case FlagFoundSetR:
      return 3;
    default:
      return 0;
  }
}

// A range by its words and its count of observed pixels, wherever it lives.
struct View {
  const Lane* obs;
  const Lane* fill;
  int cells;
};

View view(const Node& n) { return {n.Obs.Lanes(), n.Fill.Lanes(), n.Cells}; }

// The cost of event code (1 to 8) at a node whose range is already n, between l and r.
double eventCost(const Recons& rc, int code, View n, View l, View r, const tree::Node* lt, const tree::Node* rt,
                 int lanes) {
  switch (code) {
    case FlagVic: {
      int inLR, inRL;
      common2(l.obs, l.fill, r.obs, r.fill, lanes, &inLR, &inRL);
      return vicFormula(rc, inLR, l.cells, inRL, r.cells, lt, rt);
    }
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR: {
      int in[4];
      common4(n.obs, n.fill, l.obs, l.fill, r.obs, r.fill, lanes, in);
      return sympFormula(rc, n.cells, l.cells, r.cells, in, lt, rt);
    }
    case FlagPointSetR:  // L is the point
      return pointFormula(rc, common1(l.obs, n.fill, lanes), l.cells, lt);
    case FlagPointSetL:
      return pointFormula(rc, common1(r.obs, n.fill, lanes), r.cells, rt);
    case FlagFoundSetR:  // L is the founder
      return founderFormula(rc, common1(l.obs, n.fill, lanes), l.cells, lt);
    default:  // FlagFoundSetL
      return founderFormula(rc, common1(r.obs, n.fill, lanes), r.cells, rt);
  }
}

}  // namespace

double Recons::weigh(int changes, const tree::Node* t) const {
  if (!UseLen) return changes;
  // No change costs nothing on any branch, a zero-length one included (0 / 0 would be NaN, and a NaN
  // cost never ties nor beats anything); a change over a zero length stays +inf.
  if (changes == 0) return 0;
  return changes / t->Len;
}

double Recons::sizeTerm(int cells, const tree::Node* t) const {
  double b = (cells - 1) / Size;
  if (UseLen) b = t->Len == 0 ? 0 : b * t->Len;  // a zero-length branch weighs nothing, even an infinite b
  return b;
}

double Recons::vicariance(int i) const {
  const Node& n = Rec[i];
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  return vicFormula(*this, l.Obs.Common(r.Fill), l.Obs.Count(), r.Obs.Common(l.Fill), r.Obs.Count(), l.Node,
                    r.Node);
}

double Recons::sympatry(int i) const {
  const Node& n = Rec[i];
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  const int in[4] = {l.Obs.Common(n.Fill), n.Obs.Common(l.Fill), r.Obs.Common(n.Fill), n.Obs.Common(r.Fill)};
  return sympFormula(*this, n.Obs.Count(), l.Obs.Count(), r.Obs.Count(), in, l.Node, r.Node);
}

double Recons::point(int i, int d) const {
  const Node& p = Rec[d];
  return pointFormula(*this, p.Obs.Common(Rec[i].Fill), p.Obs.Count(), p.Node);
}

double Recons::founder(int i, int d) const {
  const Node& f = Rec[d];
  return founderFormula(*this, f.Obs.Common(Rec[i].Fill), f.Obs.Count(), f.Node);
}

void Recons::recost(int i) {
  Node& n = Rec[i];
  const tree::Node* t = n.Node;
  if (!t->First) return;
  if (!hasEvent(n)) {
    double c = 0;
    for (const tree::Node* d = t->First; d; d = d->Sister) c += Rec[d->Index].Cost;
    n.Cost = c;
    return;
  }
  double cost = Rec[n.SetL].Cost + Rec[n.SetR].Cost;
  cost = cost + n.EvCost;
  if (Size > 0) cost = n.SizeCost + cost;
  n.Cost = cost;
}

bool Recons::refresh(int i) {
  Node& n = Rec[i];
  const tree::Node* t = n.Node;
  if (!t->First) return false;  // terminal ranges and costs never change
  const int lanes = n.Obs.LaneCount();
  Lane* nObs = n.Obs.Lanes();
  Lane* nFill = n.Fill.Lanes();
  bool changed = false;

  if (!hasEvent(n)) {
    // The union of all descendants, a lane at a time so that the old range can be compared as it goes.
    Lane diff = 0;
    for (int k = 0; k < lanes; k++) {
      Lane o = 0, f = 0;
      for (const tree::Node* d = t->First; d; d = d->Sister) {
        o |= Rec[d->Index].Obs.Lanes()[k];
        f |= Rec[d->Index].Fill.Lanes()[k];
      }
      diff |= (o ^ nObs[k]) | (f ^ nFill[k]);
      nObs[k] = o;
      nFill[k] = f;
    }
    n.Cells = n.Obs.Count();
    n.EvCost = 0;
    n.SizeCost = 0;
    recost(i);
    return diff != 0;
  }

  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  const int code = n.Flag;
  // The range first: the event's cost sees the node's new range.
  switch (code) {
    case FlagVic:
    case FlagSympFull:
      changed = unionInto(nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), lanes,
                          &n.Cells);
      break;
    case FlagSympSetL:
    case FlagPointSetL:
    case FlagFoundSetL:
      changed = copyInto(nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), lanes, &n.Cells);
      break;
    default:  // FlagSympSetR, FlagPointSetR, FlagFoundSetR
      changed = copyInto(nObs, nFill, r.Obs.Lanes(), r.Fill.Lanes(), lanes, &n.Cells);
      break;
  }
  n.EvCost = eventCost(*this, code, view(n), view(l), view(r), l.Node, r.Node, lanes);
  n.SizeCost = Size > 0 ? sizeTerm(n.Cells, t) : 0;
  recost(i);
  return changed;
}

void Recons::optimize(int i) {
  epoch_++;
  (void)refresh(i);
}

double Recons::DownPass(int i) {
  epoch_++;
  for (const tree::Node* v = Rec[i].Node; v; v = v->Anc) optimize(v->Index);
  return Total();
}

double Recons::TryCode(int i, int code) {
  epoch_++;
  Rec[i].Flag = code;
  bool changed = refresh(i);
  // Once a range comes out as it was, no range above can change: from there only the costs move.
  for (const tree::Node* v = Rec[i].Node->Anc; v; v = v->Anc) {
    if (changed)
      changed = refresh(v->Index);
    else
      recost(v->Index);
  }
  return Total();
}

void Recons::Reevaluate() {
  epoch_++;
  for (int i = static_cast<int>(Rec.size()) - 1; i >= 0; i--) optimize(i);
}

// Works out what the range of class cls at entry i changes above it: the new range of i itself, then the
// event costs and range-size terms of the ancestors whose participants' ranges change, up to and
// including the first ancestor whose own range comes out as it is.
void Recons::trial(int i, int cls, Trial& tr) {
  const Node& n = Rec[i];
  const int lanes = n.Obs.LaneCount();
  tr.node = i;
  tr.epoch = epoch_;
  tr.levels = 0;
  tr.ev.clear();
  tr.size.clear();
  if (tr.obs.size() < static_cast<size_t>(lanes)) {
    tr.obs.assign(lanes, 0);
    tr.fill.assign(lanes, 0);
    tr.ev.reserve(64);
    tr.size.reserve(64);
  }
  for (auto& b : scratch_.roll)
    for (auto& v : b)
      if (v.size() < static_cast<size_t>(lanes)) v.assign(lanes, 0);

  // The node's new range.
  View cur;
  bool changed;
  if (cls == 0 || cls == 1) {
    if (cls == 1) {
      changed = unionCmp(tr.obs.data(), tr.fill.data(), Rec[n.SetL].Obs.Lanes(), Rec[n.SetL].Fill.Lanes(),
                         Rec[n.SetR].Obs.Lanes(), Rec[n.SetR].Fill.Lanes(), n.Obs.Lanes(), n.Fill.Lanes(), lanes,
                         &tr.cells);
    } else {
      for (int k = 0; k < lanes; k++) tr.obs[k] = tr.fill[k] = 0;
      for (const tree::Node* d = n.Node->First; d; d = d->Sister)
        (void)unionCmp(tr.obs.data(), tr.fill.data(), tr.obs.data(), tr.fill.data(), Rec[d->Index].Obs.Lanes(),
                       Rec[d->Index].Fill.Lanes(), n.Obs.Lanes(), n.Fill.Lanes(), lanes, &tr.cells);
      changed = differs(tr.obs.data(), tr.fill.data(), n.Obs.Lanes(), n.Fill.Lanes(), lanes);
    }
    cur = {tr.obs.data(), tr.fill.data(), tr.cells};
  } else {
    cur = view(Rec[cls == 2 ? n.SetL : n.SetR]);
    tr.cells = cur.cells;
    changed = differs(cur.obs, cur.fill, n.Obs.Lanes(), n.Fill.Lanes(), lanes);
  }
  if (!changed) return;

  int child = i, b = 0;
  for (const tree::Node* v = n.Node->Anc; v; v = v->Anc) {
    const int p = v->Index;
    const Node& pe = Rec[p];
    Lane* outObs = scratch_.roll[b][0].data();
    Lane* outFill = scratch_.roll[b][1].data();
    View next;
    double ev = 0, size = 0;
    if (!hasEvent(pe)) {
      for (int k = 0; k < lanes; k++) outObs[k] = outFill[k] = 0;
      int cells = 0;
      for (const tree::Node* d = v->First; d; d = d->Sister) {
        const View dv = d->Index == child ? cur : view(Rec[d->Index]);
        (void)unionCmp(outObs, outFill, outObs, outFill, dv.obs, dv.fill, outObs, outFill, lanes, &cells);
      }
      next = {outObs, outFill, cells};
      changed = differs(outObs, outFill, pe.Obs.Lanes(), pe.Fill.Lanes(), lanes);
    } else {
      const View l = pe.SetL == child ? cur : view(Rec[pe.SetL]);
      const View r = pe.SetR == child ? cur : view(Rec[pe.SetR]);
      switch (rangeClass(pe, pe.Flag)) {
        case 1:
          changed = unionCmp(outObs, outFill, l.obs, l.fill, r.obs, r.fill, pe.Obs.Lanes(), pe.Fill.Lanes(), lanes,
                             &next.cells);
          next.obs = outObs;
          next.fill = outFill;
          break;
        case 2:
          next = l;
          changed = pe.SetL == child;
          break;
        default:
          next = r;
          changed = pe.SetR == child;
          break;
      }
      ev = eventCost(*this, pe.Flag, next, l, r, Rec[pe.SetL].Node, Rec[pe.SetR].Node, lanes);
      size = Size > 0 ? sizeTerm(next.cells, v) : 0;
    }
    tr.ev.push_back(ev);
    tr.size.push_back(size);
    tr.levels++;
    if (!changed) return;
    cur = next;
    child = p;
    if (cur.obs == outObs) b ^= 1;  // keep the buffer now holding cur
  }
}

double Recons::Probe(int i, int code) {
  const Node& n = Rec[i];
  if (!n.Node->First) return Total();
  const int cls = rangeClass(n, code);
  Trial& tr = scratch_.trial[cls];
  if (tr.node != i || tr.epoch != epoch_) trial(i, cls, tr);

  // The node's own cost under the code, its terms added as optimize adds them.
  double c;
  if (cls == 0) {
    c = 0;
    for (const tree::Node* d = n.Node->First; d; d = d->Sister) c += Rec[d->Index].Cost;
  } else {
    const Node& l = Rec[n.SetL];
    const Node& r = Rec[n.SetR];
    const View self = cls == 1 ? View{tr.obs.data(), tr.fill.data(), tr.cells} : cls == 2 ? view(l) : view(r);
    c = l.Cost + r.Cost;
    c = c + eventCost(*this, code, self, view(l), view(r), l.Node, r.Node, n.Obs.LaneCount());
    if (Size > 0) c = sizeTerm(self.cells, n.Node) + c;
  }
  // Up to the root: the changed terms where the range moved, the kept ones above.
  int child = i, k = 0;
  for (const tree::Node* v = n.Node->Anc; v; v = v->Anc, k++) {
    const Node& pe = Rec[v->Index];
    double cost;
    if (!hasEvent(pe)) {
      cost = 0;
      for (const tree::Node* d = v->First; d; d = d->Sister) cost += d->Index == child ? c : Rec[d->Index].Cost;
    } else {
      const bool moved = k < tr.levels;
      cost = (pe.SetL == child ? c : Rec[pe.SetL].Cost) + (pe.SetR == child ? c : Rec[pe.SetR].Cost);
      cost = cost + (moved ? tr.ev[k] : pe.EvCost);
      if (Size > 0) cost = (moved ? tr.size[k] : pe.SizeCost) + cost;
    }
    c = cost;
    child = v->Index;
  }
  return c;
}

namespace {

// Sets one event cost and re-evaluates every node whose code is of that kind.
void setCost(Recons& r, double& field, double x, int from, int to) {
  if (x == field) return;
  field = x;
  for (int i = 0; i < static_cast<int>(r.Rec.size()); i++)
    if (r.Rec[i].Flag >= from && r.Rec[i].Flag <= to) r.DownPass(i);
}

}  // namespace

void Recons::SetVicCost(double x) { setCost(*this, VicC, x, FlagVic, FlagVic); }
void Recons::SetSympCost(double x) { setCost(*this, SympC, x, FlagSympFull, FlagSympSetR); }
void Recons::SetPointCost(double x) { setCost(*this, PointC, x, FlagPointSetR, FlagPointSetL); }
void Recons::SetFoundCost(double x) { setCost(*this, FoundC, x, FlagFoundSetR, FlagFoundSetL); }

void Recons::SetCosts(double vic, double symp, double point, double found) {
  SetVicCost(vic);
  SetSympCost(symp);
  SetFoundCost(found);
  SetPointCost(point);
}

void Recons::Randomize(int p, std::span<const int> codes, rng::Source& rnd) {
  if (p == 0 || codes.empty()) return;
  if (p < 0 || p > 100) p = 10;
  for (int i = 0; i < static_cast<int>(Rec.size()); i++) {
    if (Rec[i].SetL == -1) continue;
    const int r = static_cast<int>(rnd.Uniform(100));
    if (r <= p) TryCode(i, codes[rnd.Uniform(static_cast<uint32_t>(codes.size()))]);
  }
}

}  // namespace events
