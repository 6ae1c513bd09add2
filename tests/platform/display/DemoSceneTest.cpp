/*
 * Draws the demo scene at 640x360 on the headless backend, saves the snapshot as PNG and loads it
 * back, so the codec round trip is part of the test. The reloaded image is then compared with the
 * "demo_scene" golden within the given tolerances.
 */
#include <gtest/gtest.h>

#include "platform/display/FakeClock.h"
#include "platform/display/HeadlessBackend.h"
#include "tests/platform/display/DemoScene.h"
#include "tests/platform/gfx/GoldenImage.h"

TEST(DemoScene, HeadlessSnapshotMatchesGolden) {
    auto backend = std::make_unique<plat::HeadlessBackend>(plat::Size{640, 360});
    plat::HeadlessBackend* headless = backend.get();
    plat::EventLoop loop(std::move(backend), std::make_shared<plat::FakeClock>());
    demo::DemoScene scene({640, 360});
    scene.Draw();
    // The windows are held until the snapshot is taken, so both stay on the screen.
    auto windows = scene.Show(loop);
    loop.RunUntilIdle();
    plat::Bitmap shot = headless->Snapshot();
    std::string path = std::string(JX_BINARY_DIR) + "/demo_scene_headless.png";
    ASSERT_TRUE(plat::SavePng(shot, path));
    plat::BitmapPtr saved = plat::LoadImageFile(path);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(golden::MatchesGolden(*saved, "demo_scene", 24, 200));
}
