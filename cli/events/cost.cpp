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

// Where a node's new range differs from its old one (oObs, oFill): the changed lanes with their new words.
struct Out {
  int* idx;
  Lane* obs;
  Lane* fill;
};

// One pass over the lanes of a resolved node n between l and r: the counts of every code's event cost
// (cnt, laid out as Base::cnt) and the lanes where the union, L's and R's range differ from n's.
RANMOR_HOT void scanNode(const Lane* lObs, const Lane* lFill, const Lane* rObs, const Lane* rFill,
                         const Lane* nObs, const Lane* nFill, int lanes, int* cnt, Out* out, int* m) {
  int lr = 0, rl = 0, ll = 0, rr = 0, cu = 0, lu = 0, ul = 0, ru = 0, ur = 0;
  int m1 = 0, m2 = 0, m3 = 0;
  for (int k = 0; k < lanes; k++) {
    const Lane lo = lObs[k], lf = lFill[k], ro = rObs[k], rf = rFill[k], no = nObs[k], nf = nFill[k];
    const Lane uo = lo | ro, uf = lf | rf;
    lr += std::popcount(lo & rf);
    rl += std::popcount(ro & lf);
    ll += std::popcount(lo & lf);
    rr += std::popcount(ro & rf);
    cu += std::popcount(uo);
    lu += std::popcount(lo & uf);
    ul += std::popcount(uo & lf);
    ru += std::popcount(ro & uf);
    ur += std::popcount(uo & rf);
    // Written always, kept only where the lane differs.
    out[0].idx[m1] = k, out[0].obs[m1] = uo, out[0].fill[m1] = uf;
    m1 += ((uo ^ no) | (uf ^ nf)) != 0;
    out[1].idx[m2] = k, out[1].obs[m2] = lo, out[1].fill[m2] = lf;
    m2 += ((lo ^ no) | (lf ^ nf)) != 0;
    out[2].idx[m3] = k, out[2].obs[m3] = ro, out[2].fill[m3] = rf;
    m3 += ((ro ^ no) | (rf ^ nf)) != 0;
  }
  const int c[9] = {lr, rl, ll, rr, cu, lu, ul, ru, ur};
  for (int q = 0; q < 9; q++) cnt[q] = c[q];
  m[0] = m1;
  m[1] = m2;
  m[2] = m3;
}

// One ancestor p of a changed child, at the m changed lanes idx of the child (new words cObs, cFill): the
// old and new words of L, R and p gathered into g (old L, R, p Obs and Fill, then new), p's new range by
// its class (1 union, 2 L's, 3 R's) with the lanes where it changes in out, and the old and new counts of
// p's observed pixels over those lanes. The child is L when isL, R when isR, or neither.
RANMOR_HOT int gatherStep(const int* idx, const Lane* cObs, const Lane* cFill, int m, bool isL, bool isR, int cls,
                          const Lane* lObs, const Lane* lFill, const Lane* rObs, const Lane* rFill,
                          const Lane* pObs, const Lane* pFill, Lane* const* g, Out out, int* oldCells,
                          int* newCells) {
  int mm = 0, oc = 0, nc = 0;
  for (int j = 0; j < m; j++) {
    const int k = idx[j];
    const Lane lo = lObs[k], lf = lFill[k], ro = rObs[k], rf = rFill[k], po = pObs[k], pf = pFill[k];
    const Lane nlo = isL ? cObs[j] : lo, nlf = isL ? cFill[j] : lf;
    const Lane nro = isR ? cObs[j] : ro, nrf = isR ? cFill[j] : rf;
    const Lane npo = cls == 1 ? nlo | nro : cls == 2 ? nlo : nro;
    const Lane npf = cls == 1 ? nlf | nrf : cls == 2 ? nlf : nrf;
    g[0][j] = lo, g[1][j] = lf, g[2][j] = ro, g[3][j] = rf, g[4][j] = po, g[5][j] = pf;
    g[6][j] = nlo, g[7][j] = nlf, g[8][j] = nro, g[9][j] = nrf, g[10][j] = npo, g[11][j] = npf;
    oc += std::popcount(po);
    nc += std::popcount(npo);
    out.idx[mm] = k, out.obs[mm] = npo, out.fill[mm] = npf;
    mm += ((npo ^ po) | (npf ^ pf)) != 0;
  }
  *oldCells = oc;
  *newCells = nc;
  return mm;
}

// The same for an ancestor without event: its new range at the changed lanes is the union of its
// descendants' words, already gathered in obs and fill; out gets the lanes where it differs from p's.
RANMOR_HOT int unionStep(const int* idx, const Lane* obs, const Lane* fill, int m, const Lane* pObs,
                         const Lane* pFill, Out out, int* oldCells, int* newCells) {
  int mm = 0, oc = 0, nc = 0;
  for (int j = 0; j < m; j++) {
    const int k = idx[j];
    const Lane o = obs[j], f = fill[j], po = pObs[k], pf = pFill[k];
    oc += std::popcount(po);
    nc += std::popcount(o);
    out.idx[mm] = k, out.obs[mm] = o, out.fill[mm] = f;
    mm += ((o ^ po) | (f ^ pf)) != 0;
  }
  *oldCells = oc;
  *newCells = nc;
  return mm;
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

// The pixel counts of event code c's cost at a node whose range is n, between l and r, over `lanes`
// lanes, laid out as Node::In: for vicariance in(L, R), in(R, L); for sympatry in(L, n), in(n, L),
// in(R, n), in(n, R); for point and founder events in(d, n) of the point or founder descendant d.
void eventCounts(int code, const Lane* nObs, const Lane* nFill, const Lane* lObs, const Lane* lFill,
                 const Lane* rObs, const Lane* rFill, int lanes, int* in) {
  in[0] = in[1] = in[2] = in[3] = 0;
  switch (code) {
    case FlagVic:
      common2(lObs, lFill, rObs, rFill, lanes, &in[0], &in[1]);
      break;
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR:
      common4(nObs, nFill, lObs, lFill, rObs, rFill, lanes, in);
      break;
    case FlagPointSetR:  // L is the point or the founder
    case FlagFoundSetR:
      in[0] = common1(lObs, nFill, lanes);
      break;
    case FlagPointSetL:
    case FlagFoundSetL:
      in[0] = common1(rObs, nFill, lanes);
      break;
    default:
      break;
  }
}

// The cost of event code c (1 to 8) from its pixel counts and the observed pixels of n, L and R.
double eventFormula(const Recons& rc, int code, const int* in, int cellN, int cellL, int cellR,
                    const tree::Node* lt, const tree::Node* rt) {
  switch (code) {
    case FlagVic:
      return vicFormula(rc, in[0], cellL, in[1], cellR, lt, rt);
    case FlagSympFull:
    case FlagSympSetL:
    case FlagSympSetR:
      return sympFormula(rc, cellN, cellL, cellR, in, lt, rt);
    case FlagPointSetR:  // L is the point
      return pointFormula(rc, in[0], cellL, lt);
    case FlagPointSetL:
      return pointFormula(rc, in[0], cellR, rt);
    case FlagFoundSetR:  // L is the founder
      return founderFormula(rc, in[0], cellL, lt);
    default:  // FlagFoundSetL
      return founderFormula(rc, in[0], cellR, rt);
  }
}

// The counts of code c at a resolved node from the node's one pass (Base::cnt): the range of n is the
// union for codes 1 and 2, L's for 3, 6 and 8, R's for 4, 5 and 7. Gives cell(n) too.
void baseCounts(int code, const int* c, int cellL, int cellR, int* in, int* cellN) {
  enum { LR, RL, LL, RR, CU, LU, UL, RU, UR };
  in[0] = in[1] = in[2] = in[3] = 0;
  switch (code) {
    case FlagVic:
      in[0] = c[LR], in[1] = c[RL], *cellN = c[CU];
      break;
    case FlagSympFull:
      in[0] = c[LU], in[1] = c[UL], in[2] = c[RU], in[3] = c[UR], *cellN = c[CU];
      break;
    case FlagSympSetL:  // n is L
      in[0] = c[LL], in[1] = c[LL], in[2] = c[RL], in[3] = c[LR], *cellN = cellL;
      break;
    case FlagSympSetR:  // n is R
      in[0] = c[LR], in[1] = c[RL], in[2] = c[RR], in[3] = c[RR], *cellN = cellR;
      break;
    case FlagPointSetR:  // L inside R's range
    case FlagFoundSetR:
      in[0] = c[LR], *cellN = cellR;
      break;
    default:  // FlagPointSetL, FlagFoundSetL: R inside L's range
      in[0] = c[RL], *cellN = cellL;
      break;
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
    n.In[0] = n.In[1] = n.In[2] = n.In[3] = 0;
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
  eventCounts(code, nObs, nFill, l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), lanes, n.In);
  n.EvCost = eventFormula(*this, code, n.In, n.Cells, l.Cells, r.Cells, l.Node, r.Node);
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

void Recons::Change::fit(int lanes) {
  if (idx.size() >= static_cast<size_t>(lanes)) return;
  idx.assign(lanes, 0);
  obs.assign(lanes, 0);
  fill.assign(lanes, 0);
}

void Recons::fitScratch(int lanes) {
  for (Change& c : scratch_.base.change) c.fit(lanes);
  for (Change& c : scratch_.roll) c.fit(lanes);
  for (auto& g : scratch_.gather)
    if (g.size() < static_cast<size_t>(lanes)) g.assign(lanes, 0);
  for (Trial& t : scratch_.trial)
    if (t.ev.capacity() < 64) {
      t.ev.reserve(64);
      t.size.reserve(64);
    }
}

// The one pass over a resolved node's lanes that every probe of it shares: the counts of all eight
// codes' event costs and the lanes where the union, L's and R's range differ from the node's own.
void Recons::base(int i) {
  const Node& n = Rec[i];
  const int lanes = n.Obs.LaneCount();
  fitScratch(lanes);
  Base& b = scratch_.base;
  b.node = i;
  b.epoch = epoch_;
  b.change[0].m = -1;  // the range without event is worked out when a probe asks for it
  const Node& l = Rec[n.SetL];
  const Node& r = Rec[n.SetR];
  Out out[3];
  for (int c = 0; c < 3; c++) out[c] = {b.change[c + 1].idx.data(), b.change[c + 1].obs.data(), b.change[c + 1].fill.data()};
  int m[3];
  scanNode(l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), n.Obs.Lanes(), n.Fill.Lanes(), lanes,
           b.cnt, out, m);
  b.change[1].m = m[0];
  b.change[1].cells = b.cnt[4];
  b.change[2].m = m[1];
  b.change[2].cells = l.Cells;
  b.change[3].m = m[2];
  b.change[3].cells = r.Cells;
}

// Works out what the range of class cls at entry i changes above it: the event costs and range-size
// terms of the ancestors whose participants' ranges change, up to and including the first ancestor whose
// own range comes out as it is. Only the lanes where a range changed are looked at: the counts of an
// ancestor's event are its kept ones less what the old words of those lanes gave, plus what the new give.
void Recons::trial(int i, int cls, Trial& tr) {
  const Node& n = Rec[i];
  const int lanes = n.Obs.LaneCount();
  tr.node = i;
  tr.epoch = epoch_;
  tr.levels = 0;
  tr.ev.clear();
  tr.size.clear();
  Base& bs = scratch_.base;
  if (bs.node != i || bs.epoch != epoch_) {
    // Only the range without event comes here without the node's pass (a node that carries none).
    fitScratch(lanes);
    bs.node = i;
    bs.epoch = epoch_;
    for (Change& c : bs.change) c.m = -1;
  }
  Change& own = bs.change[cls];
  if (own.m < 0) {  // the union of all descendants
    Lane* obs = scratch_.gather[0].data();
    Lane* fill = scratch_.gather[1].data();
    for (int k = 0; k < lanes; k++) obs[k] = fill[k] = 0;
    for (const tree::Node* d = n.Node->First; d; d = d->Sister) {
      const Lane* dObs = Rec[d->Index].Obs.Lanes();
      const Lane* dFill = Rec[d->Index].Fill.Lanes();
      for (int k = 0; k < lanes; k++) obs[k] |= dObs[k], fill[k] |= dFill[k];
    }
    for (int k = 0; k < lanes; k++) own.idx[k] = k;
    int oc, nc;
    own.m = unionStep(own.idx.data(), obs, fill, lanes, n.Obs.Lanes(), n.Fill.Lanes(),
                      {own.idx.data(), own.obs.data(), own.fill.data()}, &oc, &nc);
    own.cells = nc;
  }

  const Change* cur = &own;
  int child = i, b = 0;
  Lane* g[12];
  for (int q = 0; q < 12; q++) g[q] = scratch_.gather[q].data();
  for (const tree::Node* v = n.Node->Anc; v && cur->m > 0; v = v->Anc) {
    const int p = v->Index;
    const Node& pe = Rec[p];
    Change& next = scratch_.roll[b];
    const Out out{next.idx.data(), next.obs.data(), next.fill.data()};
    const int m = cur->m;
    int oc, nc;
    double ev = 0, size = 0;
    if (!hasEvent(pe)) {
      Lane* obs = g[0];
      Lane* fill = g[1];
      for (int j = 0; j < m; j++) obs[j] = fill[j] = 0;
      for (const tree::Node* d = v->First; d; d = d->Sister) {
        if (d->Index == child) {
          for (int j = 0; j < m; j++) obs[j] |= cur->obs[j], fill[j] |= cur->fill[j];
        } else {
          const Lane* dObs = Rec[d->Index].Obs.Lanes();
          const Lane* dFill = Rec[d->Index].Fill.Lanes();
          for (int j = 0; j < m; j++) obs[j] |= dObs[cur->idx[j]], fill[j] |= dFill[cur->idx[j]];
        }
      }
      next.m = unionStep(cur->idx.data(), obs, fill, m, pe.Obs.Lanes(), pe.Fill.Lanes(), out, &oc, &nc);
      next.cells = pe.Cells - oc + nc;
    } else {
      const Node& l = Rec[pe.SetL];
      const Node& r = Rec[pe.SetR];
      const bool isL = pe.SetL == child, isR = pe.SetR == child;
      next.m = gatherStep(cur->idx.data(), cur->obs.data(), cur->fill.data(), m, isL, isR, rangeClass(pe, pe.Flag),
                          l.Obs.Lanes(), l.Fill.Lanes(), r.Obs.Lanes(), r.Fill.Lanes(), pe.Obs.Lanes(),
                          pe.Fill.Lanes(), g, out, &oc, &nc);
      next.cells = pe.Cells - oc + nc;
      int was[4], now[4], in[4];
      eventCounts(pe.Flag, g[4], g[5], g[0], g[1], g[2], g[3], m, was);
      eventCounts(pe.Flag, g[10], g[11], g[6], g[7], g[8], g[9], m, now);
      for (int q = 0; q < 4; q++) in[q] = pe.In[q] - was[q] + now[q];
      ev = eventFormula(*this, pe.Flag, in, next.cells, isL ? cur->cells : l.Cells, isR ? cur->cells : r.Cells,
                        l.Node, r.Node);
      size = Size > 0 ? sizeTerm(next.cells, v) : 0;
    }
    tr.ev.push_back(ev);
    tr.size.push_back(size);
    tr.levels++;
    cur = &next;
    child = p;
    b ^= 1;
  }
}

double Recons::Probe(int i, int code) {
  const Node& n = Rec[i];
  if (!n.Node->First) return Total();
  const int cls = rangeClass(n, code);
  if (cls != 0 && (scratch_.base.node != i || scratch_.base.epoch != epoch_ || scratch_.base.change[1].m < 0))
    base(i);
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
    int in[4], cellN;
    baseCounts(code, scratch_.base.cnt, l.Cells, r.Cells, in, &cellN);
    c = l.Cost + r.Cost;
    c = c + eventFormula(*this, code, in, cellN, l.Cells, r.Cells, l.Node, r.Node);
    if (Size > 0) c = sizeTerm(cellN, n.Node) + c;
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
