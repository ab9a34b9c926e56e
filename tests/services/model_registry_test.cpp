/*
 * Tests a ModelRegistry built over a scripted runtime, judging it by which model ids that runtime
 * records as really loaded. Each test builds a registry through the fixture, requests model kinds
 * with an optional checkpoint path or tier override, and checks the loaded ids, the progress
 * messages and the states left behind. A request that reuses the current model adds no id, so
 * repeated loads show whether the registry reloaded. The shared script can also make loads fail or
 * report the runtime as missing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "services/model_registry.h"
#include "support/async_test.h"
#include "tts_test_runtime.h"

namespace ondrel {
namespace {

class ModelRegistryTest : public ::testing::Test {
 protected:
  // Device "auto" and dtype "bfloat16" are fixed here; every progress report is appended to the
  // fixture's vector in arrival order, and the runtime is handed the fixture's script pointer, so
  // edits to the script made after the registry exists still reach its loads.
  std::unique_ptr<ModelRegistry> make(const QString &tier = QStringLiteral("quality"), const QString &models_path = {}) {
    auto registry = std::make_unique<ModelRegistry>(QStringLiteral("auto"), QStringLiteral("bfloat16"), models_path,
                                                    [this](const ModelLoadProgress &p) { progress.push_back(p); }, tier,
                                                    std::make_shared<test::ScriptedRuntime>(script));
    return registry;
  }
  // Runs ensure_model_loaded to completion; an empty checkpoint and no tier ask for the configured
  // tier's default model of that kind.
  LoadResult load(ModelRegistry &r, QwenModelType kind, const QString &checkpoint = {},
                  std::optional<QString> tier = std::nullopt) {
    return test::run(r.ensure_model_loaded(kind, false, checkpoint, tier));
  }
  // Records each loaded id and holds the failures and availability the runtime reports; tests
  // change it between loads.
  std::shared_ptr<test::RuntimeScript> script = std::make_shared<test::RuntimeScript>();
  std::vector<ModelLoadProgress> progress;
};

TEST_F(ModelRegistryTest, SameKindCheckpointAndTierLoadsOnce) {
  auto registry = make();
  EXPECT_EQ(load(*registry, QwenModelType::CUSTOM_VOICE), LoadResult(true, QString()));
  const auto first = registry->get_loaded_model();
  EXPECT_EQ(load(*registry, QwenModelType::CUSTOM_VOICE), LoadResult(true, QString()));
  EXPECT_EQ(script->loaded_ids, QStringList{QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice")});
  EXPECT_EQ(registry->get_loaded_model(), first);
  // With the device asked as "auto", the scripted runtime settles on cpu.
  EXPECT_EQ(registry->device(), QStringLiteral("cpu"));
  // Progress of the one load, in order.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0].message, QStringLiteral("Loading CustomVoice..."));
  EXPECT_EQ(progress[1].message, QStringLiteral("Loading CustomVoice from cache..."));
  EXPECT_EQ(progress[1].progress_percent, 10.0);
  EXPECT_EQ(progress[2].state, ModelState::READY);
  EXPECT_EQ(progress[2].message, QStringLiteral("Model ready"));
}

// VoiceDesign has only a 1.7B model, so even the small tier loads it, while Base in the same tier
// gets 0.6B.
TEST_F(ModelRegistryTest, VoiceDesignInSmallTierLoadsTheQualityModel) {
  auto registry = make(QStringLiteral("small"));
  EXPECT_TRUE(load(*registry, QwenModelType::VOICE_DESIGN).first);
  load(*registry, QwenModelType::BASE);
  EXPECT_EQ(script->loaded_ids, (QStringList{QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-VoiceDesign"),
                                             QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-Base")}));
}

// Traced: plain Base loads 1.7B; each "small" override loads 0.6B even when 0.6B is already
// current; the configured tier stays Quality; the first plain request goes back to 1.7B and the
// second reuses it, giving four ids.
TEST_F(ModelRegistryTest, TierOverrideAlwaysReloadsAndTheNextPlainRequestRestoresTheConfiguredTier) {
  auto registry = make();
  load(*registry, QwenModelType::BASE);
  load(*registry, QwenModelType::BASE, {}, QStringLiteral("small"));
  load(*registry, QwenModelType::BASE, {}, QStringLiteral("small"));
  EXPECT_EQ(registry->quality_tier(), ModelQualityTier::QUALITY);
  load(*registry, QwenModelType::BASE);
  load(*registry, QwenModelType::BASE);
  EXPECT_EQ(script->loaded_ids, (QStringList{QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-Base"),
                                             QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-Base"),
                                             QStringLiteral("Qwen/Qwen3-TTS-12Hz-0.6B-Base"),
                                             QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-Base")}));
}

// Each temporary folder gets a config.json so it can serve as a checkpoint.
TEST_F(ModelRegistryTest, CheckpointPathsMatchOnlyThemselves) {
  QTemporaryDir a, b;
  for (const QTemporaryDir *dir : {&a, &b}) {
    QFile config(QDir(dir->path()).filePath(QStringLiteral("config.json")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"speaker": "Mia", "base_speaker": "Serena"})");
  }
  auto registry = make();
  load(*registry, QwenModelType::CUSTOM_VOICE, a.path());
  load(*registry, QwenModelType::CUSTOM_VOICE, a.path());
  load(*registry, QwenModelType::CUSTOM_VOICE, b.path());
  load(*registry, QwenModelType::CUSTOM_VOICE);
  load(*registry, QwenModelType::CUSTOM_VOICE);
  // The repeated a request and the second plain request reuse what is loaded; a plain request
  // after b clears the checkpoint path.
  EXPECT_EQ(script->loaded_ids, (QStringList{a.path(), b.path(), QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice")}));
  EXPECT_EQ(registry->current_checkpoint_path(), QString());
}

// Traced: "small" changes the tier and unloads (true); "small" again is no change (false); "Small"
// is not "small", so it means Quality, a change (true); "1.7B" also means Quality, now no change
// (false).
TEST_F(ModelRegistryTest, SettingTheTierUnloadsOnlyOnARealChange) {
  auto registry = make();
  load(*registry, QwenModelType::CUSTOM_VOICE);
  EXPECT_TRUE(test::run(registry->set_quality_tier(QStringLiteral("small"))));
  EXPECT_FALSE(registry->current_model_type().has_value());
  EXPECT_EQ(registry->get_model_state(QwenModelType::CUSTOM_VOICE), ModelState::UNLOADED);
  EXPECT_FALSE(test::run(registry->set_quality_tier(QStringLiteral("small"))));
  // Anything but "small" means Quality.
  EXPECT_TRUE(test::run(registry->set_quality_tier(QStringLiteral("Small"))));
  EXPECT_EQ(registry->quality_tier(), ModelQualityTier::QUALITY);
  EXPECT_FALSE(test::run(registry->set_quality_tier(QStringLiteral("1.7B"))));
}

TEST_F(ModelRegistryTest, AFailedLoadLeavesNothingCurrent) {
  auto registry = make();
  load(*registry, QwenModelType::CUSTOM_VOICE);
  // One queued failure fails the next load; the retry further down succeeds, so it is used up.
  script->load_failures.push_back(QStringLiteral("CUDA out of memory. Tried to allocate 2.00 GiB"));
  const auto [ok, error] = load(*registry, QwenModelType::BASE);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, QStringLiteral("CUDA out of memory. Tried to allocate 2.00 GiB"));
  EXPECT_EQ(registry->get_loaded_model(), nullptr);
  EXPECT_FALSE(registry->current_model_type().has_value());
  EXPECT_EQ(registry->get_model_state(QwenModelType::BASE), ModelState::ERROR);
  // The model that was loaded before the failed request is unloaded too, not kept as a fallback.
  EXPECT_EQ(registry->get_model_state(QwenModelType::CUSTOM_VOICE), ModelState::UNLOADED);
  EXPECT_EQ(progress.back().message, QStringLiteral("Load failed: CUDA out of memory. Tried to allocate 2.00 GiB"));
  const QVariantMap status = registry->get_registry_status();
  EXPECT_EQ(status[QStringLiteral("models")].toMap()[QStringLiteral("Base (Clone)")].toMap()[QStringLiteral("state")],
            QStringLiteral("error"));
  // The kind in error loads again on the next request.
  EXPECT_TRUE(load(*registry, QwenModelType::BASE).first);
  EXPECT_TRUE(registry->is_model_ready(QwenModelType::BASE));
}

TEST_F(ModelRegistryTest, MissingRuntimeFailsWithAClearMessage) {
  // With the runtime reported missing, the load fails before asking the runtime for any model.
  script->available = false;
  auto registry = make();
  const auto [ok, error] = load(*registry, QwenModelType::CUSTOM_VOICE);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(error.contains(QStringLiteral("inference runtime is not available"))) << error.toStdString();
  EXPECT_TRUE(script->loaded_ids.isEmpty());
}

TEST_F(ModelRegistryTest, UnloadAllAndShutdown) {
  auto registry = make();
  // Unloading with nothing loaded still reports success.
  EXPECT_TRUE(test::run(registry->unload_all()));
  load(*registry, QwenModelType::VOICE_DESIGN);
  EXPECT_TRUE(test::run(registry->unload_all()));
  EXPECT_EQ(registry->get_loaded_model(), nullptr);
  load(*registry, QwenModelType::CUSTOM_VOICE);
  registry->shutdown();
  EXPECT_EQ(registry->get_model_state(QwenModelType::CUSTOM_VOICE), ModelState::UNLOADED);
  // After shutdown the registry refuses further loads.
  EXPECT_FALSE(load(*registry, QwenModelType::CUSTOM_VOICE).first);
}

TEST_F(ModelRegistryTest, ModelsFolderAndCacheAnswer) {
  QTemporaryDir models;
  // A folder named after the model under the models path makes that model cached and resolves its
  // id to the folder's path.
  ASSERT_TRUE(QDir(models.path()).mkpath(QStringLiteral("Qwen3-TTS-12Hz-1.7B-Base")));
  auto registry = make(QStringLiteral("quality"), models.path());
  EXPECT_TRUE(registry->is_model_cached(QwenModelType::BASE));
  EXPECT_EQ(registry->resolve_model_id(QwenModelType::BASE, ModelQualityTier::QUALITY),
            QDir(models.path()).filePath(QStringLiteral("Qwen3-TTS-12Hz-1.7B-Base")));
  auto plain = make();
  EXPECT_TRUE(plain->is_model_cached(QwenModelType::CUSTOM_VOICE));  // the built-in voices are always there
  // A progress callback that throws never reaches the caller.
  plain->set_progress_callback([](const ModelLoadProgress &) { throw std::runtime_error("window gone"); });
  EXPECT_TRUE(load(*plain, QwenModelType::CUSTOM_VOICE).first);
}

TEST_F(ModelRegistryTest, LoadsQueueBehindTheLock) {
  auto registry = make();
  // All three requests are made before any runs, so they queue; the third finds Base already
  // loaded by the second, leaving two loads.
  auto first = registry->ensure_model_loaded(QwenModelType::CUSTOM_VOICE);
  auto second = registry->ensure_model_loaded(QwenModelType::BASE);
  auto third = registry->ensure_model_loaded(QwenModelType::BASE);
  EXPECT_TRUE(test::run(std::move(first)).first);
  EXPECT_TRUE(test::run(std::move(second)).first);
  EXPECT_TRUE(test::run(std::move(third)).first);
  EXPECT_EQ(script->loaded_ids.size(), 2);
  EXPECT_EQ(registry->current_model_type(), QwenModelType::BASE);
}

}  // namespace
}  // namespace ondrel
