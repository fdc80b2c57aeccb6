// Named roots made absolute by name: from the current directory, "." and ".." resolved without
// reading links, never above "/".
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/absolute_path.h"

TEST(AbsoluteByName, RelativeNamesStartAtTheCurrentDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    std::string here = cwd;
    struct {
        std::string name, absolute;
    } cases[] = {
        {"sites/shop", here + "/sites/shop"},
        {"./sites//shop/", here + "/sites/shop"},
        {"sites/old/../shop/.", here + "/sites/shop"},
        {".", here},
        {"/srv/www/../html", "/srv/html"},
        {"/../../etc", "/etc"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(AbsoluteByName(c.name), c.absolute) << c.name;
}
