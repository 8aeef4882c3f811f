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

#if defined(__x86_64__) && !defined(__clang__)
#define RANMOR_HOT __attribute__((target_clones("popcnt", "default")))
#else
#define RANMOR_HOT
#endif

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
  switch (code) {
    case FlagVic: {
      int inLR, inRL;
      common2(l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), lanes, &inLR, &inRL);
      n.EvCost = vicFormula(*this, inLR, l.Cells, inRL, r.Cells, l.Node, r.Node);
      break;
    }
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR: {
      int in[4];
      common4(nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), lanes, in);
      n.EvCost = sympFormula(*this, n.Cells, l.Cells, r.Cells, in, l.Node, r.Node);
      break;
    }
    case FlagPointSetR:  // L is the point
      n.EvCost = pointFormula(*this, common1(l.Obs.Lanes(), nFill, lanes), l.Cells, l.Node);
      break;
    case FlagPointSetL:
      n.EvCost = pointFormula(*this, common1(r.Obs.Lanes(), nFill, lanes), r.Cells, r.Node);
      break;
    case FlagFoundSetR:  // L is the founder
      n.EvCost = founderFormula(*this, common1(l.Obs.Lanes(), nFill, lanes), l.Cells, l.Node);
      break;
    default:  // FlagFoundSetL
      n.EvCost = founderFormula(*this, common1(r.Obs.Lanes(), nFill, lanes), r.Cells, r.Node);
      break;
  }
  n.SizeCost = Size > 0 ? sizeTerm(n.Cells, t) : 0;
  recost(i);
  return changed;
}

void Recons::optimize(int i) { (void)refresh(i); }

double Recons::DownPass(int i) {
  for (const tree::Node* v = Rec[i].Node; v; v = v->Anc) optimize(v->Index);
  return Total();
}

double Recons::TryCode(int i, int code) {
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
  for (int i = static_cast<int>(Rec.size()) - 1; i >= 0; i--) optimize(i);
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
