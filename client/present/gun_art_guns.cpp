#include "client/present/gun_art_guns.hpp"

namespace tarvex::gun_art::guns {

namespace {

using enum Tone;

// Each drawing keeps to the templates' frame: butt at the left, muzzle at the right, the body's
// top edge lit, one accent stripe; what sets it apart is the silhouette a player knows.

// Boxy polymer body with a rail on top, skeleton stock, long straight magazine.
ShapeList ump45() {
  return {
      rect(Dark, 6, 10, 11.5f, 25),
      rect(Dark, 10, 26, 12.5f, 15),
      rect(Dark, 10, 24, 21, 23.5f),
      quad(Dark, {50, 21}, {57, 21}, {59, 38}, {52, 38}),
      quad(Grey, {34, 21}, {41, 21}, {39, 33}, {32, 33}),
      rect(Grey, 26, 66, 10, 22),
      rect(Light, 26, 66, 10, 11.5f),
      rect(Dark, 28, 62, 7.5f, 10),
      rect(Dark, 59, 66, 22, 25),
      rect(Dark, 66, 76, 13, 17),
      rect(Grey, 76, 81, 12.5f, 17.5f),
      rect(Accent, 44, 58, 15, 17),
  };
}

// The slanted lower housing in front of the grip, the magazine well far forward, a stubby shroud.
ShapeList kriss_vector() {
  return {
      quad(Dark, {6, 11}, {24, 12}, {24, 19}, {8, 23}),
      quad(Grey, {28, 19}, {34, 19}, {33, 31}, {26, 31}),
      quad(Dark, {46, 24}, {53, 24}, {53, 38}, {46, 38}),
      rect(Grey, 24, 68, 10, 19),
      quad(Grey, {36, 19}, {68, 19}, {60, 28}, {40, 28}),
      rect(Light, 24, 68, 10, 11.5f),
      rect(Dark, 28, 62, 7.5f, 10),
      rect(Dark, 68, 80, 12, 16.5f),
      rect(Grey, 80, 84, 11.5f, 17),
      rect(Accent, 44, 62, 15, 17),
  };
}

// Squat box with the magazine running through the grip and a folding wire stock.
ShapeList uzi() {
  return {
      rect(Dark, 12, 16, 11, 23),
      rect(Dark, 16, 32, 12, 14.5f),
      quad(Dark, {41, 27}, {47, 27}, {47, 39}, {41, 39}),
      quad(Grey, {39, 21}, {49, 21}, {49, 31}, {39, 31}),
      rect(Grey, 30, 66, 11, 21),
      rect(Light, 30, 66, 11, 12.5f),
      rect(Dark, 58, 61, 8, 11),
      rect(Dark, 66, 76, 14, 17),
      rect(Accent, 52, 64, 15, 17),
  };
}

ShapeList thompson() {
  return {
      quad(Wood, {6, 14}, {26, 13}, {26, 21}, {6, 27}),
      quad(Wood, {32, 20}, {38, 20}, {37, 31}, {30, 31}),
      circle(Dark, {48, 26}, 7.5f),
      circle(Grey, {48, 26}, 3),
      rect(Grey, 26, 56, 11, 20),
      rect(Light, 26, 56, 11, 12.5f),
      rect(Dark, 56, 82, 13, 17),
      rect(Grey, 58, 59.5f, 11.5f, 18.5f),
      rect(Grey, 61, 62.5f, 11.5f, 18.5f),
      rect(Grey, 64, 65.5f, 11.5f, 18.5f),
      quad(Wood, {66, 17}, {72, 17}, {71, 29}, {65, 29}),
      rect(Grey, 82, 88, 12.5f, 17.5f),
      rect(Accent, 42, 54, 15, 17),
  };
}

// Wooden stock and fore-end, curved magazine, gas tube over the barrel, slanted muzzle brake.
ShapeList akm() {
  return {
      quad(Wood, {2, 14}, {24, 12}, {24, 20}, {2, 27}),
      quad(Dark, {32, 20}, {38, 20}, {36, 31}, {30, 31}),
      quad(Dark, {44, 20}, {52, 20}, {54, 28}, {46, 29.5f}),
      quad(Dark, {46, 29}, {54, 27.5f}, {60, 36}, {52, 38.5f}),
      rect(Grey, 24, 56, 11, 20),
      rect(Light, 24, 56, 11, 12.5f),
      rect(Dark, 56, 80, 10.5f, 13),
      rect(Wood, 56, 72, 13, 19.5f),
      rect(Dark, 72, 92, 14, 16.5f),
      rect(Dark, 84, 86, 9, 14),
      quad(Grey, {92, 13}, {97, 13.5f}, {97, 17}, {92, 17.5f}),
      rect(Accent, 40, 54, 15, 17),
  };
}

// Long upper receiver with a rail from end to end, blocky folding stock, side charging handle.
ShapeList scar_l() {
  return {
      quad(Dark, {6, 11}, {24, 11}, {24, 21}, {8, 24}),
      rect(Grey, 3, 7, 10.5f, 25),
      quad(Grey, {34, 21}, {41, 21}, {39, 33}, {32, 33}),
      quad(Dark, {46, 21}, {53, 21}, {55, 35}, {48, 35}),
      rect(Grey, 24, 76, 10, 21),
      rect(Light, 24, 76, 10, 11.5f),
      rect(Dark, 24, 76, 7, 10),
      rect(Dark, 76, 88, 13.5f, 16.5f),
      rect(Grey, 88, 94, 12.5f, 17.5f),
      rect(Dark, 62, 65, 13, 17),
      rect(Accent, 38, 56, 15, 17),
  };
}

// Bullpup: magazine behind the grip, butt plate right at the action, big front handguard.
ShapeList groza() {
  return {
      rect(Dark, 14, 18, 10, 25),
      rect(Grey, 18, 66, 10, 22),
      rect(Light, 18, 66, 10, 11.5f),
      quad(Dark, {26, 22}, {34, 22}, {37, 35}, {29, 36.5f}),
      quad(Wood, {51, 22}, {57, 22}, {56, 33}, {49, 33}),
      quad(Dark, {66, 10.5f}, {76, 12}, {76, 20}, {66, 22}),
      rect(Dark, 76, 86, 14, 16.5f),
      rect(Grey, 86, 92, 12.5f, 17.5f),
      rect(Dark, 30, 50, 7, 10),
      rect(Accent, 36, 48, 15, 17),
  };
}

// Ranch rifle: one-piece wooden stock without a pistol grip, short curved magazine, iron sights.
ShapeList mini14() {
  return {
      quad(Wood, {2, 13}, {30, 15}, {30, 22}, {2, 27}),
      quad(Wood, {26, 17}, {38, 17}, {36, 26}, {29, 25}),
      quad(Dark, {44, 20}, {51, 20}, {53, 29}, {46, 30}),
      rect(Dark, 56, 96, 14.5f, 16.5f),
      rect(Wood, 34, 74, 15, 21),
      rect(Grey, 30, 56, 11, 17),
      rect(Light, 30, 56, 11, 12.5f),
      rect(Dark, 56, 80, 12.5f, 14.5f),
      rect(Dark, 88, 90, 10, 14.5f),
      quad(Dark, {37, 21}, {44, 21}, {43, 25}, {38, 25}),
      rect(Dark, 32, 34, 9, 11),
      rect(Accent, 58, 70, 17, 19),
  };
}

// Battle rifle: black stock and grip, long straight magazine, carry handle, flash hider.
ShapeList slr() {
  return {
      quad(Dark, {4, 12}, {26, 12.5f}, {26, 20}, {4, 26}),
      rect(Grey, 2, 5, 11.5f, 26.5f),
      quad(Dark, {34, 20}, {40, 20}, {39, 31}, {32, 31}),
      quad(Dark, {46, 20}, {54, 20}, {55, 36}, {47, 36}),
      rect(Grey, 26, 60, 10, 20),
      rect(Light, 26, 60, 10, 11.5f),
      quad(Dark, {38, 10}, {40, 6}, {54, 6}, {56, 10}),
      rect(Wood, 60, 76, 12, 19.5f),
      rect(Dark, 76, 92, 14, 16.5f),
      rect(Dark, 82, 84, 10, 14),
      rect(Grey, 92, 98, 13, 17.5f),
      rect(Accent, 40, 58, 15, 17),
  };
}

// Over-and-under: two long stacked barrels, wooden stock and fore-end, no magazine.
ShapeList s686() {
  return {
      quad(Wood, {2, 14}, {32, 14}, {32, 22}, {2, 28}),
      rect(Grey, 32, 44, 12, 22),
      rect(Light, 32, 44, 12, 13.5f),
      rect(Dark, 44, 98, 12, 15),
      rect(Dark, 44, 98, 15.5f, 18.5f),
      quad(Wood, {48, 18}, {76, 18}, {73, 22.5f}, {51, 22.5f}),
      quad(Dark, {34, 22}, {42, 22}, {40, 26}, {35, 26}),
      circle(Light, {97, 11}, 1),
      rect(Accent, 34, 42, 16, 18),
  };
}

// Magazine-fed shotgun on a rifle action: box magazine, thick barrel, chunky muzzle.
ShapeList s12k() {
  return {
      quad(Dark, {4, 13}, {24, 12}, {24, 20}, {4, 26}),
      quad(Dark, {32, 20}, {38, 20}, {36, 31}, {30, 31}),
      quad(Dark, {43, 20}, {55, 20}, {56, 33}, {44, 33}),
      rect(Grey, 24, 58, 10.5f, 20),
      rect(Light, 24, 58, 10.5f, 12),
      rect(Dark, 58, 74, 12, 19.5f),
      rect(Grey, 60, 72, 14.5f, 16),
      rect(Dark, 74, 88, 13, 17.5f),
      rect(Dark, 80, 82.5f, 9, 13),
      rect(Grey, 88, 94, 12, 18.5f),
      rect(Accent, 40, 56, 15, 17),
  };
}

// Service pistol with the open-topped slide showing the barrel and wooden grip panels.
ShapeList p92() {
  return {
      quad(Dark, {36, 21}, {45, 21}, {43, 34}, {33, 33}),
      quad(Wood, {37.5f, 23}, {43.5f, 23}, {42, 32}, {35.5f, 31.5f}),
      rect(Dark, 45, 54, 25.5f, 27),
      rect(Grey, 33, 68, 15.5f, 21),
      rect(Dark, 46, 68, 12.5f, 15.5f),
      rect(Grey, 33, 48, 11.5f, 15.5f),
      rect(Light, 33, 48, 11.5f, 12.8f),
      rect(Dark, 31, 33.5f, 10, 13),
      rect(Accent, 54, 64, 17, 18.5f),
  };
}

// Revolver: fluted cylinder, long thin barrel with the ejector rod under it, bird's-head grip.
ShapeList r1895() {
  return {
      quad(Wood, {30, 20}, {40, 20}, {37, 33}, {27, 32}),
      rect(Dark, 37, 42, 11, 22),
      rect(Grey, 42, 54, 11.5f, 20.5f),
      rect(Dark, 45.5f, 47, 13, 20.5f),
      rect(Dark, 49.5f, 51, 13, 20.5f),
      rect(Light, 42, 54, 11.5f, 13),
      rect(Dark, 54, 84, 12.5f, 16),
      rect(Dark, 81, 83, 10.5f, 12.5f),
      rect(Dark, 41, 50, 24.5f, 26),
      quad(Dark, {33, 10}, {38, 11}, {38, 14}, {34, 14}),
      rect(Accent, 55, 72, 16, 17.5f),
  };
}

ShapeList sks() {
  ShapeList list{
      quad(Wood, {2, 13}, {32, 14}, {32, 22}, {2, 27}),
      rect(Dark, 56, 92, 14, 16),
      rect(Wood, 32, 72, 15, 21),
      rect(Grey, 30, 58, 11, 16),
      rect(Light, 30, 58, 11, 12.5f),
      quad(Dark, {40, 21}, {50, 21}, {48, 26.5f}, {42, 26.5f}),
      rect(Grey, 70, 90, 16.5f, 18),
      rect(Accent, 58, 68, 17, 19),
  };
  const ShapeList sight = scope(28, 55, 3, 4.5f);
  list.insert(list.end(), sight.begin(), sight.end());
  return list;
}

ShapeList kar98k() {
  ShapeList list{
      quad(Wood, {1, 13}, {28, 14}, {28, 21}, {1, 28}),
      rect(Dark, 34, 40, 19, 21),
      rect(Wood, 28, 70, 14, 19),
      rect(Grey, 28, 50, 12, 15),
      rect(Light, 44, 46, 15, 21),
      circle(Light, {46, 22}, 2),
      rect(Dark, 70, 98, 14.5f, 16.5f),
      rect(Accent, 60, 64, 14, 19),
  };
  const ShapeList sight = scope(27, 56, 5, 4.5f);
  list.insert(list.end(), sight.begin(), sight.end());
  return list;
}

// Bolt rifle in a one-piece synthetic stock reaching far forward, dark action, heavy barrel.
ShapeList m24() {
  ShapeList list{
      quad(Grey, {1, 12}, {30, 14}, {30, 22}, {1, 28}),
      quad(Grey, {28, 18}, {38, 18}, {36, 28}, {29, 27}),
      rect(Grey, 30, 76, 15, 21),
      rect(Dark, 32, 58, 12, 16),
      rect(Light, 32, 58, 12, 13.3f),
      rect(Light, 52, 54, 15, 20),
      circle(Light, {53, 20.5f}, 1.8f),
      rect(Dark, 76, 97, 14, 17),
      rect(Grey, 96, 99, 13.5f, 17.5f),
      rect(Accent, 60, 72, 17, 19),
  };
  const ShapeList sight = scope(29, 60, 3.5f, 5);
  list.insert(list.end(), sight.begin(), sight.end());
  return list;
}

}  // namespace

std::optional<ShapeList> drawing(std::string_view name) {
  struct Entry {
    std::string_view name;
    ShapeList (*make)();
  };
  static constexpr Entry kEntries[] = {
      {"UMP45", ump45},   {"Vector", kriss_vector},
      {"Uzi", uzi},       {"Thompson", thompson},
      {"AKM", akm},       {"SCAR-L", scar_l},
      {"Groza", groza},   {"Mini14", mini14},
      {"SLR", slr},       {"S686", s686},
      {"S12K", s12k},     {"P92", p92},
      {"R1895", r1895},   {"SKS", sks},
      {"Kar98k", kar98k}, {"M24", m24},
  };
  for (const Entry& entry : kEntries) {
    if (entry.name == name) return entry.make();
  }
  return std::nullopt;
}

}  // namespace tarvex::gun_art::guns
