/*
 * Draws the in-game HUD from a prepared scene onto a recording canvas and checks the recorded
 * operations for text, colour and position. Most tests change a few scene fields, draw, and then
 * either look for the run of operations that the same drawing helper would produce or count
 * operations picked out by kind, colour and place. The fixture's screen gives a UI scale of 1, so
 * layout numbers there are plain pixels measured from the 1600 x 1080 edges. The scene, effects
 * and gun-swap state outlive a draw, so the order of draws within a test matters.
 */
#include "client/present/hud.hpp"
#include "client/platform/text_fit.hpp"
#include "client/present/gun_art.hpp"
#include "client/present/stencil.hpp"
#include "render_fixtures.hpp"
#include "tests/support/text_inside.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarvex::testing {
namespace {

namespace palette = platform::palette;
using platform::Rect;
using platform::Size;

// Gives each test a fresh canvas, scene and animation state. The pieces are declared before the
// scene because members are built in order of declaration and the scene is made from them.
struct Hud : ::testing::Test {
  RecordingCanvas canvas{Size{1600, 1080}};  // scale 1
  std::vector<Piece> pieces = walled_pieces();
  Scene scene = basic_scene(pieces);
  Effects effects;
  GunSwap swap;

  // Clears the previous frame's operations first, so that searches and counts see one frame only.
  // The default mouse position lies outside the window, away from the buttons.
  void draw(double now = 1.0, Point mouse = {-100.0f, -100.0f}) {
    canvas.reset_ops();
    hud::draw(canvas, scene, effects, swap, DrawFrame{now, 0.016f, mouse});
  }
  // Stencil text as the HUD draws it: right-aligned at `right`, top at `top`.
  Recorded stencil_at(std::string_view text, Color color, float right, float top, float height) {
    // Builds the expectation with the real stencil code, so these tests pin where the HUD puts a
    // number, its size and its colour, not the shape of the digits.
    return expected_ops(canvas, [&](RecordingCanvas& e) {
      stencil::draw(e, text, color, {right - stencil::width(text, height), top}, height);
    });
  }
};

TEST(HudScale, FollowsTheSmallerRatioWithinItsLimits) {
  // The scale is the smaller of width / 1600 and height / 1080, held between 0.5 and 1.6. For 640
  // x 480 that is min(0.4, 0.444) = 0.4, raised to 0.5; for 3840 x 2160 it is min(2.4, 2) = 2,
  // lowered to 1.6.
  const struct {
    Size screen;
    float scale;
  } cases[] = {{{1600, 1080}, 1.0f},
               {{640, 480}, 0.5f},
               {{3840, 2160}, 1.6f},
               {{1280, 1080}, 0.8f},
               {{0, 0}, 0.5f}};
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(hud::ui_scale(c.screen), c.scale) << c.screen.width << "x" << c.screen.height;
  }
  // The drawn buttons follow the scale: at 1280 x 1080 the pause button is 41.6 px wide.
  const Rect pause = hud::pause_button({1280, 1080});
  // Offsets from the right edge scale too: 1280 - 138 x 0.8 = 1169.6, with the top at 22 x 0.8 =
  // 17.6.
  EXPECT_TRUE(close(Point{pause.x, pause.y}, Point{1280.0f - 138.0f * 0.8f, 17.6f}));
  EXPECT_TRUE(close(Point{pause.w, pause.h}, Point{41.6f, 41.6f}));
}

TEST_F(Hud, HealthOf76IsWhiteWithSevenFullSegmentsAndOneAtSixTenths) {
  scene.me->health = 0.76f;
  draw();
  const float cy = 1080.0f - 52.0f;
  EXPECT_TRUE(has_run(canvas, stencil_at("76", palette::white, 422.0f, cy - 13.0f, 26.0f)));
  // Width of one of ten segments. The bar starts at 64, has nine gaps of 5, and ends 16 before the
  // room kept for "100": 64 + 45 + 16 = 125. Reserving the widest number keeps the bar from
  // changing length as health drops.
  const float g = (422.0f - stencil::width("100", 26.0f) - 125.0f) / 10.0f;
  for (int i = 0; i < 8; ++i) {
    // 0.76 of ten segments is 7.6, so seven are full and the eighth gets 0.6 of both its width and
    // its slant.
    const float f = i < 7 ? 1.0f : 0.6f;
    const float x = 64.0f + static_cast<float>(i) * (g + 5.0f);
    EXPECT_TRUE(has_run(
        canvas,
        expected_ops(
            canvas,
            [&](RecordingCanvas& e) {
              hud::slanted_panel(e, {x, cy - 11.0f, g * f, 22.0f}, 7.0f * f, palette::white);
            })))
        << "segment " << i;
  }
  // The search above would not notice a ninth lit segment, so this counts white triangles whose
  // first point lies on the bar's top edge.
  const auto lit = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Triangle && close(op.color, palette::white) &&
           close(op.points[0].y, cy - 11.0f) && op.points[0].x > 60.0f && op.points[0].x < 420.0f;
  });
  EXPECT_EQ(lit.size(), 16u);  // eight segments, two triangles each
}

TEST_F(Hud, NoBodyMeansZeroHealthInAlarmRedAndEmptySegments) {
  scene.me.reset();
  draw();
  const float cy = 1080.0f - 52.0f;
  EXPECT_TRUE(has_run(canvas, stencil_at("0", palette::alarm_red, 422.0f, cy - 13.0f, 26.0f)));
  // The red "0" does not show up here because stencil digits are rectangles; only bar segments or
  // other slanted panels would.
  const auto filled = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Triangle && close(op.color, palette::alarm_red);
  });
  EXPECT_TRUE(filled.empty());
}

TEST_F(Hud, AmmunitionTurnsRedAtAQuarterOfTheMagazine) {
  const float xr = 1600.0f - 562.0f + 518.0f;
  const float py = 1080.0f - 200.0f;
  // The count is right-aligned 8 px before the "/30", so its place depends on the width of the
  // magazine text.
  const float right = xr - stencil::width("/30", 20.0f) - 8.0f;
  // A quarter of 30 is 7.5, so 7 is the last red count and 8 the first white one.
  for (const auto& [ammo, color] : {std::pair{7u, palette::alarm_red}, {8u, palette::white}}) {
    scene.ammo = ammo;
    draw();
    EXPECT_TRUE(has_run(canvas, stencil_at(std::to_string(ammo), color, right, py + 52.0f, 50.0f)))
        << ammo;
  }
}

TEST_F(Hud, ATwoShotMagazineDrawsTwoCartridgesAtTheWidthCap) {
  scene.magazine = 2;
  scene.ammo = 1;
  draw();
  const float xr = 1600.0f - 562.0f + 518.0f;
  const float tip = 1080.0f - 200.0f + 112.0f;
  // The shared top edge, 3.6 below the tip, picks out the cartridge bodies.
  const auto cartridges = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Rect && close(op.points[0].y, tip + 3.6f);
  });
  ASSERT_EQ(cartridges.size(), 2u);
  // The bodies are 4 wide at a pitch of 6 and the row ends at xr: the second covers xr - 4 to xr.
  // With one round left the first is lit and the second is not.
  EXPECT_TRUE(close(cartridges[0]->rect().x, xr - 10.0f));
  EXPECT_TRUE(close(cartridges[1]->rect().x, xr - 4.0f));
  for (const DrawOp* op : cartridges) EXPECT_TRUE(close(op->extent, Point{4.0f, 13.0f - 3.6f}));
  EXPECT_TRUE(close(cartridges[0]->color, palette::amber));
  EXPECT_TRUE(close(cartridges[1]->color, palette::slate));
}

TEST_F(Hud, PingBarsLightByThreshold) {
  const Color green{0.4f, 0.9f, 0.45f, 1.0f};
  // 60 and 200 are the last values of their steps, so one millisecond more costs a bar.
  const struct {
    std::uint32_t ms;
    int lit;
    Color color;
  } cases[] = {{60, 4, green},
               {61, 3, palette::amber},
               {200, 2, {1.0f, 0.55f, 0.2f, 1.0f}},
               {201, 1, palette::alarm_red}};
  for (const auto& c : cases) {
    scene.ping_ms = c.ms;
    draw();
    const float x = (1600.0f - 130.0f) / 2.0f;
    const float bottom = 1080.0f - 43.2f + 22.0f;
    int lit = 0;
    int unlit = 0;
    for (const DrawOp& op : canvas.ops()) {
      // The bars differ in height but share their width of 4 and their bottom edge, so those two
      // and the left limit identify them.
      if (op.kind != OpKind::Rect || !close(op.extent.x, 4.0f) ||
          !close(op.points[0].y + op.extent.y, bottom) || op.points[0].x < x) {
        continue;
      }
      if (close(op.color, c.color)) ++lit;
      if (close(op.color, palette::slate)) ++unlit;
    }
    EXPECT_EQ(lit, c.lit) << c.ms;
    // Lit and unlit must add up to four, so a lost bar is not drawn in slate instead of vanishing
    // unnoticed.
    EXPECT_EQ(unlit, 4 - c.lit) << c.ms;
    EXPECT_NE(canvas.find_text(std::to_string(c.ms) + " ms"), nullptr);
  }
}

TEST_F(Hud, MatchClockRoundsUpAndTurnsAmberFromThirtySeconds) {
  scene.score = online_score();
  const struct {
    float left;
    const char* text;
    // Part seconds round up, so 30.2 shows 0:31 and is still white, while exactly 30 is amber.
    // Negative time shows 0:00. 6000 s would be 100:00 and is held at 99:59; infinity and 3.0e38
    // must meet that limit before any conversion to an integer, which could not hold them.
    Color color;
  } cases[] = {{30.2f, "0:31", palette::white},    {30.0f, "0:30", palette::amber},
               {65.0f, "1:05", palette::white},    {-3.0f, "0:00", palette::amber},
               {6000.0f, "99:59", palette::white}, {INFINITY, "99:59", palette::white},
               {3.0e38f, "99:59", palette::white}};
  for (const auto& c : cases) {
    scene.score->time_left = c.left;
    draw();
    EXPECT_EQ(hud::format_time_left(c.left), c.text);
    // The clock is centred, so the right edge that stencil_at wants is the centre plus half the
    // text's width.
    const float centre = (1600.0f - 520.0f) / 2.0f + 260.0f;
    EXPECT_TRUE(
        has_run(canvas, stencil_at(c.text, c.color, centre + stencil::width(c.text, 28.0f) / 2.0f,
                                   13.2f + 16.0f, 28.0f)))
        << c.text;
  }
  // The longest clock stays inside the centre panel (0.28 B + 18 s wide).
  EXPECT_LT(stencil::width("99:59", 28.0f), 0.28f * 520.0f + 18.0f - 2 * 10.8f);
}

TEST_F(Hud, PracticeAndOnlineBannersAndTheTeamPanels) {
  // Without a score the scene counts as practice; setting one switches the same HUD to the online
  // banner.
  draw();
  EXPECT_NE(canvas.find_text("PRACTICE"), nullptr);
  EXPECT_EQ(canvas.find_text("YOU"), nullptr);
  scene.score = online_score();
  draw();
  EXPECT_EQ(canvas.find_text("PRACTICE"), nullptr);
  EXPECT_NE(canvas.find_text("FIRST TO 15"), nullptr);
  // Our team (red, 7 kills, best 5) on the left in team blue; five of fourteen pips lit.
  const float left = (1600.0f - 520.0f) / 2.0f;
  EXPECT_TRUE(
      has_run(canvas, stencil_at("7", palette::ink, left + 93.6f + stencil::width("7", 40.0f) / 2,
                                 13.2f + 11.0f, 40.0f)));
  // Colours go by side and not by team name: our red team is drawn in blue. Each pip is two
  // triangles, so ten mean five pips here and six mean three below.
  const auto blue_pips = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Triangle && close(op.color, palette::team_blue) &&
           close(op.points[0].y, 13.2f + 71.0f);
  });
  EXPECT_EQ(blue_pips.size(), 10u);
  const auto red_pips = ops_where(canvas, [&](const DrawOp& op) {
    return op.kind == OpKind::Triangle && close(op.color, palette::alarm_red) &&
           close(op.points[0].y, 13.2f + 71.0f);
  });
  EXPECT_EQ(red_pips.size(), 6u);
}

TEST_F(Hud, TheLastSlotShowsPanKillWinsAndOneMoreKill) {
  scene.slot = 3;
  scene.weapon = "Pan";
  scene.category = Category::Melee;
  scene.mode = FireMode::Melee;
  // With no next weapon the "NEXT" label has to go as well.
  scene.next_weapon.reset();
  draw();
  EXPECT_NE(canvas.find_text("PAN KILL WINS"), nullptr);
  EXPECT_NE(canvas.find_text("ONE MORE KILL"), nullptr);
  EXPECT_EQ(canvas.find_text("NEXT"), nullptr);
  EXPECT_NE(canvas.find_text("PAN"), nullptr);  // the name in capitals
}

TEST_F(Hud, StatusLinePrefersDrawingThenReloading) {
  // Both states are set at once to show which one wins; clearing the first must then bring out the
  // second.
  scene.swapping = true;
  scene.reload_progress = 0.5f;
  draw();
  EXPECT_NE(canvas.find_text("DRAWING"), nullptr);
  EXPECT_EQ(canvas.find_text("RELOADING"), nullptr);
  scene.swapping = false;
  draw();
  EXPECT_NE(canvas.find_text("RELOADING"), nullptr);
}

TEST_F(Hud, AWeaponChangeAnimatesFromThePreviousGun) {
  // Each draw here depends on the state the one before left in swap. The first only notes the AKM;
  // the second sees another name, keeps the AKM as previous and stores the start time.
  draw(10.0);
  EXPECT_FALSE(swap.previous.has_value());  // the first frame records without animating
  scene.weapon = "SCAR-L";
  draw(20.0);
  ASSERT_TRUE(swap.previous.has_value());
  EXPECT_EQ(swap.previous->name, "AKM");
  EXPECT_FLOAT_EQ(swap.started, 20.0f);

  const float px = 1600.0f - 562.0f;
  const float py = 1080.0f - 200.0f;
  const Rect main{px + 28.0f, py + 34.0f, 290.0f, 104.0f};
  // Half-way through a swap of 0.45 s. The old gun has then moved 7.5 px left and 12.5 px down,
  // turned by 0.125 radians and faded to half, since movement goes with t squared and opacity
  // falls evenly.
  const float t = 0.5f;
  draw(20.0 + 0.45 * 0.5);
  EXPECT_TRUE(has_run(canvas, expected_ops(canvas, [&](RecordingCanvas& e) {
                        gun_art::draw(
                            e, "AKM", Category::AssaultRifle,
                            {main.x - 30.0f * t * t, main.y + 50.0f * t * t, main.w, main.h},
                            palette::orange, 0.5f * t * t, 1.0f - t);
                      })));
  draw(21.0);  // over: the new gun sits still in the main rectangle
  EXPECT_TRUE(has_run(canvas, expected_ops(canvas, [&](RecordingCanvas& e) {
                        gun_art::draw(e, "SCAR-L", Category::AssaultRifle, main, palette::orange,
                                      0.0f, 1.0f);
                      })));
}

TEST_F(Hud, KillFeedShowsTheNewestLineFirstInRelationColours) {
  scene.feed = {{"ann", "bob", Relation::Me, Relation::Enemy},
                {"someone", "cid", Relation::Enemy, Relation::Ally}};
  draw();
  const DrawOp* newest = canvas.find_text("someone");
  const DrawOp* older = canvas.find_text("ann");
  ASSERT_NE(newest, nullptr);
  ASSERT_NE(older, nullptr);
  // The feed holds its newest entry last but shows it on top; older lines follow 32 px apart.
  EXPECT_TRUE(close(newest->points[0].y, 108.0f + 19.44f));
  EXPECT_TRUE(close(older->points[0].y, 108.0f + 32.0f + 19.44f));
  EXPECT_TRUE(close(newest->color, palette::enemy_pink));
  EXPECT_TRUE(close(canvas.find_text("cid")->color, palette::ally_blue));
  EXPECT_TRUE(close(older->color, palette::orange));
}

TEST_F(Hud, ServerTextsOfAnyLengthStayInsideTheWindow) {
  // A small window and names of 100000 characters leave little room, and every text that comes
  // from outside is tried in the same frame.
  canvas.set_screen_size({800, 600});
  const std::string huge(100000, 'M');
  scene.feed = {{huge, huge, Relation::Me, Relation::Enemy}};
  scene.weapon = huge;
  scene.message = huge;
  effects.banner = "Kill!  Next: " + huge + "  (4/15)";
  draw();
  EXPECT_TRUE(all_text_inside(canvas));
  // The feed line keeps its skull between two shortened names.
  const auto texts = canvas.of_kind(OpKind::Text);
  // The length limit matters: a text that merely gained an ellipsis without being cut would be far
  // longer than 200 bytes.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const DrawOp* op) {
    return op->text.ends_with(platform::kEllipsis) && op->text.size() < 200;
  }));
}

TEST(HudButtons, ClicksHitPauseThenLeaveWithInclusiveEdges) {
  const Size screen{1600, 1080};
  platform::Input input;
  input.mouse = {1600.0f - 138.0f, 22.0f};  // the pause button's top-left corner
  EXPECT_EQ(hud::top_button_clicked(screen, input), std::nullopt);  // not pressed
  // One press serves all the checks below; only the mouse moves between them.
  input.press(platform::MouseButton::Left);
  EXPECT_EQ(hud::top_button_clicked(screen, input), std::optional(hud::TopButton::Pause));
  // Corner points belong to the button, so a test that leaves out the right or bottom edge would
  // fail here.
  input.mouse = {1600.0f - 22.0f, 74.0f};  // the leave button's bottom-right corner
  EXPECT_EQ(hud::top_button_clicked(screen, input), std::optional(hud::TopButton::Leave));
  input.mouse = {1600.0f - 80.0f, 40.0f};  // the gap between them
  EXPECT_EQ(hud::top_button_clicked(screen, input), std::nullopt);
}

TEST(HudStripes, DrawOnlyWholeStripes) {
  RecordingCanvas canvas;
  // A stripe is drawn only if its start plus 20 stays within the width: 5 + 20 = 25 and 25 + 20 =
  // 45 fit, giving two stripes of two triangles.
  hud::hazard_stripes(canvas, {0.0f, 0.0f, 45.0f, 10.0f});
  // Stripes start at 5, 25 (45 >= 45); one at 45 would need 65.
  EXPECT_EQ(canvas.count(OpKind::Triangle), 4u);
  canvas.reset_ops();
  hud::hazard_stripes(canvas, {0.0f, 0.0f, 100.0f, 0.0f});  // a flat band ends at once
  // Nothing is cleared between these two calls, so the zero below covers both the flat band and
  // the NaN height.
  hud::hazard_stripes(canvas, {0.0f, 0.0f, 100.0f, std::nanf("")});
  EXPECT_EQ(canvas.count(OpKind::Triangle), 0u);
}

}  // namespace
}  // namespace tarvex::testing
