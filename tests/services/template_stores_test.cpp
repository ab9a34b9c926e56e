/*
 * Tests the two stores behind custom voice templates. CategoryService keeps custom category names
 * in config/templates/categories.json. TemplateService keeps one JSON file per template, in a
 * folder per category. Both take the built-in table or category list as an argument, so a name
 * that clashes with a built-in can be refused. Many tests build a second or temporary service
 * after a change to show that the change was written to disk and read back, not just held in
 * memory. clean_storage_name gives the folder and file names, while the JSON keeps the names as
 * they were typed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "models/voice_templates.h"
#include "services/category_service.h"
#include "services/template_service.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"

namespace ondrel {
namespace {

// Fixture whose root_ is built anew for each TEST_F, so every test starts from its own application
// root; the helper methods only build paths or fetch built-in data and hold no state of their own.
class TemplateStoresTest : public ::testing::Test {
 protected:
  // Maps a path relative to the templates folder into the test root, e.g.
  // templates("Moods/Calm.json") is root_.file("config/templates/Moods/Calm.json").
  QString templates(const QString &relative) const { return root_.file(QStringLiteral("config/templates/") + relative); }
  const TemplateTable &builtin() const { return builtin_voice_templates(); }
  QStringList builtin_categories() const { return builtin_template_categories(); }

  // Built with each fixture instance; tests that need a path outside the templates folder, such as
  // config itself, call root_.file directly.
  test::TempAppRoot root_;
};

TEST(CleanStorageNameTest, DropsWhatCannotBeAFileName) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"Sci-Fi Heroes", "Sci-Fi_Heroes"},
      {"Hero #1 (old)", "Hero_1_old"},
      {"Rock & Roll", "Rock_Roll"},
      {"a/b\\c", "abc"},
      {"../../etc", "etc"},
      {"v1.2 final", "v12_final"},
      {"  __x__  ", "x"},
      {"Ünïcödé 日本語 Ελληνικά", "Ünïcödé_日本語_Ελληνικά"},
      {"🎙 Podcast 🎧", "Podcast"},
      {"🎙🎧", ""},
      {"..", ""},
      {"!!!", ""},
  };
  // The input name is streamed with each check, so a failure shows which case broke.
  for (const auto &[name, expected] : cases) EXPECT_EQ(clean_storage_name(name), expected) << name.toStdString();
}

// Names are trimmed and compared without case: " GAMES " finds the stored "Games", and "games" is
// refused as a duplicate. A built-in clash such as "narrators" gets its own message. "🎮 ?!" is
// refused, while "🎮 Gaming" is accepted and kept with its emoji.
TEST_F(TemplateStoresTest, CategoriesAreTrimmedCheckedAndKeptInOrder) {
  CategoryService categories;
  EXPECT_EQ(categories.add_category(QStringLiteral("narrators"), builtin_categories()),
            StoreResult(false, "Category 'narrators' already exists as a built-in category"));
  EXPECT_EQ(categories.add_category(QStringLiteral("  Games "), builtin_categories()), StoreResult(true, ""));
  EXPECT_EQ(categories.add_category(QStringLiteral("games"), builtin_categories()),
            StoreResult(false, "Category 'games' already exists"));
  EXPECT_EQ(categories.add_category(QStringLiteral("   "), builtin_categories()),
            StoreResult(false, "Category name cannot be empty"));
  EXPECT_FALSE(categories.add_category(QStringLiteral("🎮 ?!"), builtin_categories()).first);
  EXPECT_TRUE(categories.add_category(QStringLiteral("🎮 Gaming"), builtin_categories()).first);
  EXPECT_TRUE(categories.category_exists(QStringLiteral(" GAMES "), builtin_categories()));
  // category_exists also answers true for built-in names, because the built-in list is passed in.
  EXPECT_TRUE(categories.category_exists(QStringLiteral("regional"), builtin_categories()));

  // A fresh service reads the file back: the names come back trimmed and in the order they were
  // added.
  CategoryService reopened;
  EXPECT_EQ(reopened.get_custom_categories(), (QStringList{"Games", "🎮 Gaming"}));
  // Non-ASCII stays as itself in the file.
  EXPECT_TRUE(test::read_file(templates("categories.json")).contains("🎮 Gaming"));

  // Removing a name that is not stored fails with a message; a successful remove is saved at once,
  // as a third service sees only the remaining name.
  EXPECT_EQ(reopened.remove_category(QStringLiteral("Nope")), StoreResult(false, "Category 'Nope' not found"));
  EXPECT_TRUE(reopened.remove_category(QStringLiteral("Games")).first);
  EXPECT_EQ(CategoryService().get_custom_categories(), QStringList{"🎮 Gaming"});
}

// A truncated file loads as an empty list instead of failing, and the next add rewrites the whole
// file with only the new list, dropping the damaged content.
TEST_F(TemplateStoresTest, DamagedCategoryFileLoadsEmptyAndIsRewrittenByTheNextAdd) {
  test::write_file(templates("categories.json"), "{ \"categories\": [\"Half");
  CategoryService categories;
  EXPECT_TRUE(categories.get_custom_categories().isEmpty());
  ASSERT_TRUE(categories.add_category(QStringLiteral("Fresh"), builtin_categories()).first);
  EXPECT_EQ(test::read_json(templates("categories.json"))["categories"], nlohmann::ordered_json::array({"Fresh"}));
}

// An add whose save fails must not leave the name in memory either, so memory and disk stay the
// same.
TEST_F(TemplateStoresTest, FailedCategorySaveLeavesTheListAsItWas) {
  // A folder where the file should be makes every write fail.
  QDir().mkpath(templates("categories.json"));
  CategoryService categories;
  EXPECT_EQ(categories.add_category(QStringLiteral("Games"), builtin_categories()),
            StoreResult(false, "Failed to save category"));
  EXPECT_TRUE(categories.get_custom_categories().isEmpty());
}

// Template files go to cleaned-category/cleaned-name.json, while the JSON holds the trimmed name
// and description and the category as entered. For example, "🎸 Shredder v2.0" is stored as
// Rock_Roll/Shredder_v20.json but is listed under its full name. Lookups trim and ignore case. A
// built-in template exists in the store, yet is_custom_template reports it as not custom.
TEST_F(TemplateStoresTest, TemplateFilesFollowTheCleanedNamesAndKeepTheNamesAsEntered) {
  TemplateService store;
  ASSERT_EQ(store.add_template(QStringLiteral("Sci-Fi Heroes"), QStringLiteral(" My Hero "), QStringLiteral(" Bold. "),
                               builtin()),
            StoreResult(true, ""));
  ASSERT_TRUE(store.add_template(QStringLiteral("Rock & Roll"), QStringLiteral("Hero #1 (old)"), QStringLiteral("Raspy."),
                                 builtin())
                  .first);
  ASSERT_TRUE(store.add_template(QStringLiteral("Rock & Roll"), QStringLiteral("🎸 Shredder v2.0"),
                                 QStringLiteral("Loud."), builtin())
                  .first);

  const auto file = test::read_json(templates("Sci-Fi_Heroes/My_Hero.json"));
  EXPECT_EQ(file, (nlohmann::ordered_json{{"name", "My Hero"}, {"description", "Bold."}, {"category", "Sci-Fi Heroes"}}));
  EXPECT_TRUE(QFile::exists(templates("Rock_Roll/Hero_1_old.json")));
  EXPECT_TRUE(QFile::exists(templates("Rock_Roll/Shredder_v20.json")));

  TemplateService reopened;
  EXPECT_EQ(reopened.get_templates_for_category(QStringLiteral("Sci-Fi Heroes")), (TemplateList{{"My Hero", "Bold."}}));
  EXPECT_EQ(template_names(reopened.get_templates_for_category(QStringLiteral("Rock & Roll"))),
            (QStringList{"Hero #1 (old)", "🎸 Shredder v2.0"}));
  EXPECT_TRUE(reopened.is_custom_template(QStringLiteral("Rock & Roll"), QStringLiteral("Hero #1 (old)"), builtin()));
  EXPECT_TRUE(reopened.template_exists(QStringLiteral("Rock & Roll"), QStringLiteral(" hero #1 (OLD) "), builtin()));
  EXPECT_TRUE(reopened.template_exists(QStringLiteral("Narrators"), QStringLiteral("meditation guide"), builtin()));
  EXPECT_FALSE(reopened.is_custom_template(QStringLiteral("Narrators"), QStringLiteral("Meditation Guide"), builtin()));
}

// The cases show the refusal messages: an empty name, description or category (white space and
// newlines count as empty); a name or category that cleans to nothing; a clash with a built-in
// template; a duplicate that differs only in case; and "Hero?", which cleans to "Hero" like the
// stored "Hero!" and would share Hero.json.
TEST_F(TemplateStoresTest, AddRefusesWhatCannotBeStored) {
  TemplateService store;
  ASSERT_TRUE(store.add_template(QStringLiteral("Mine"), QStringLiteral("Hero!"), QStringLiteral("A."), builtin()).first);
  const std::vector<std::tuple<QString, QString, QString, QString>> cases = {
      {"Mine", " ", "d", "Template name cannot be empty"},
      {"Mine", "n", " \n", "Template description cannot be empty"},
      {" ", "n", "d", "Category cannot be empty"},
      {"Mine", "../..", "d", "Template name must contain at least one letter or digit"},
      {"Mine", "🎙🎧", "d", "Template name must contain at least one letter or digit"},
      {"/", "n", "d", "Category name must contain at least one letter or digit"},
      {"Narrators", "audiobook narrator", "d", "Template 'audiobook narrator' already exists as a built-in template"},
      {"Mine", "HERO!", "d", "Template 'HERO!' already exists in this category"},
      {"Mine", "Hero?", "d", "Template 'Hero?' is too similar to 'Hero!' in this category"},
  };
  // Each refusal is checked with its message streamed, so a failing case names itself.
  for (const auto &[category, name, description, error] : cases)
    EXPECT_EQ(store.add_template(category, name, description, builtin()), StoreResult(false, error)) << error.toStdString();
  // After nine refused adds, only the first file exists, and config holds nothing but the
  // templates folder, so refused calls create no folders or files.
  EXPECT_EQ(QDir(templates("Mine")).entryList(QDir::Files), QStringList{"Hero.json"});
  EXPECT_EQ(QDir(root_.file("config")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"templates"});
}

// "Calm" and "calm" clean to file names that differ only in case, which is the same file on a file
// system that ignores case. The test expects exactly one file, named with the new case, both in
// memory and after a reload.
TEST_F(TemplateStoresTest, RenamingOnlyTheCaseKeepsOneFile) {
  TemplateService store;
  ASSERT_TRUE(store.add_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("Soft."), builtin()).first);
  ASSERT_EQ(store.update_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("calm"),
                                  QStringLiteral("Softer."), builtin()),
            StoreResult(true, ""));
  EXPECT_EQ(QDir(templates("Moods")).entryList(QDir::Files), QStringList{"calm.json"});
  EXPECT_EQ(store.get_templates_for_category(QStringLiteral("Moods")), (TemplateList{{"calm", "Softer."}}));
  EXPECT_EQ(TemplateService().get_templates_for_category(QStringLiteral("Moods")), (TemplateList{{"calm", "Softer."}}));
}

// Update refuses a case-insensitive clash with another template, an unknown category, an unknown
// template and a new name that cleans to nothing, each with its own message.
TEST_F(TemplateStoresTest, UpdateChecksClashesAndNeverLosesTheTemplate) {
  TemplateService store;
  ASSERT_TRUE(store.add_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("Soft."), builtin()).first);
  ASSERT_TRUE(store.add_template(QStringLiteral("Moods"), QStringLiteral("Angry"), QStringLiteral("Hot."), builtin()).first);
  EXPECT_EQ(store.update_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("ANGRY"),
                                  QStringLiteral("x"), builtin()),
            StoreResult(false, "Template 'ANGRY' already exists in this category"));
  EXPECT_EQ(store.update_template(QStringLiteral("Nope"), QStringLiteral("Calm"), QStringLiteral("x"), QStringLiteral("x"),
                                  builtin()),
            StoreResult(false, "Category 'Nope' not found"));
  EXPECT_EQ(store.update_template(QStringLiteral("Moods"), QStringLiteral("Gone"), QStringLiteral("x"), QStringLiteral("x"),
                                  builtin()),
            StoreResult(false, "Template 'Gone' not found"));
  EXPECT_EQ(store.update_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("%%"), QStringLiteral("x"),
                                  builtin()),
            StoreResult(false, "Template name must contain at least one letter or digit"));

  // The new file cannot be written (a folder holds its name): the old one stays.
  QDir().mkpath(templates("Moods/Serene.json"));
  // The failure message has a fixed prefix followed by varying detail, so only the prefix is
  // checked; the old file and the in-memory list, in their original order, must be unchanged.
  const auto failed = store.update_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("Serene"),
                                            QStringLiteral("Quiet."), builtin());
  EXPECT_FALSE(failed.first);
  EXPECT_TRUE(failed.second.startsWith("Failed to save template: ")) << failed.second.toStdString();
  EXPECT_EQ(test::read_json(templates("Moods/Calm.json"))["description"], "Soft.");
  EXPECT_EQ(template_names(store.get_templates_for_category(QStringLiteral("Moods"))), (QStringList{"Calm", "Angry"}));

  // The same rename to a writable name then succeeds: the new file holds the new description and
  // the old file is deleted.
  ASSERT_TRUE(store.update_template(QStringLiteral("Moods"), QStringLiteral("Calm"), QStringLiteral("Tranquil"),
                                    QStringLiteral("Quiet."), builtin())
                  .first);
  EXPECT_FALSE(QFile::exists(templates("Moods/Calm.json")));
  EXPECT_EQ(test::read_json(templates("Moods/Tranquil.json"))["description"], "Quiet.");
}

// Removing the last template also deletes its emptied folder, but the category stays in
// categories.json, since the two stores are kept separately. A remove of an unknown name reports
// both the name and the category.
TEST_F(TemplateStoresTest, RemovingTheLastTemplateDropsItsEmptyFolderButNotTheCategory) {
  CategoryService categories;
  ASSERT_TRUE(categories.add_category(QStringLiteral("Sci-Fi Heroes"), builtin_categories()).first);
  TemplateService store;
  ASSERT_TRUE(store.add_template(QStringLiteral("Sci-Fi Heroes"), QStringLiteral("My Hero"), QStringLiteral("B."), builtin())
                  .first);
  EXPECT_EQ(store.remove_template(QStringLiteral("Sci-Fi Heroes"), QStringLiteral("Other")),
            StoreResult(false, "Template 'Other' not found in category 'Sci-Fi Heroes'"));
  ASSERT_EQ(store.remove_template(QStringLiteral("Sci-Fi Heroes"), QStringLiteral("My Hero")), StoreResult(true, ""));
  EXPECT_FALSE(QFileInfo::exists(templates("Sci-Fi_Heroes")));
  EXPECT_TRUE(store.get_custom_templates().empty());
  EXPECT_EQ(CategoryService().get_custom_categories(), QStringList{"Sci-Fi Heroes"});
}

// Loading is lenient. Legacy.json has no name, so its name comes from the file name. The folder
// Old_Stuff is listed as category "Old Stuff". Broken JSON, an empty description and files that
// are not .json are skipped, so only one template loads in total.
TEST_F(TemplateStoresTest, LoadingSkipsDamagedFilesAndFillsMissingKeys) {
  test::write_file(templates("Old_Stuff/Legacy.json"), R"({"description": "From an old version."})");
  test::write_file(templates("Old_Stuff/broken.json"), "{nope");
  test::write_file(templates("Old_Stuff/empty_description.json"), R"({"name": "x", "description": ""})");
  test::write_file(templates("Old_Stuff/notes.txt"), "not a template");
  TemplateService store;
  EXPECT_EQ(store.get_templates_for_category(QStringLiteral("Old Stuff")), (TemplateList{{"Legacy", "From an old version."}}));
  EXPECT_EQ(store.get_custom_templates().size(), 1u);
}

}  // namespace
}  // namespace ondrel
