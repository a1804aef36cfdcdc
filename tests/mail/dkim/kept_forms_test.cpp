#include "mail/dkim/kept_forms.h"

#include <string>

#include <gtest/gtest.h>

using Zorvane::Mime::KeptForms;

TEST(KeptForms, AFieldIsHashedOnceThenKeptAndEachFormIsItsOwn)
{
    KeptForms forms;
    // far more than the first table holds, so that it grows with forms in it
    constexpr uint32_t places = 100000;
    for (uint32_t place = 0; place < places; ++place) {
        for (bool relaxed : {false, true}) {
            std::string_view form;
            ASSERT_FALSE(forms.kept(place, relaxed, form));
            ASSERT_FALSE(forms.hashedBefore(place, relaxed));
            ASSERT_TRUE(forms.hashedBefore(place, relaxed));
            ASSERT_FALSE(forms.kept(place, relaxed, form));
        }
        if (place % 3 == 0) forms.keep(place, true, "relaxed " + std::to_string(place));
    }
    for (uint32_t place = 0; place < places; ++place) {
        std::string_view form;
        ASSERT_FALSE(forms.kept(place, false, form));
        ASSERT_EQ(forms.kept(place, true, form), place % 3 == 0);
        if (place % 3 == 0) {
            ASSERT_EQ(form, "relaxed " + std::to_string(place));
        }
    }
    // a place never seen is neither hashed nor kept
    std::string_view form;
    EXPECT_FALSE(forms.kept(places, true, form));
    EXPECT_FALSE(forms.hashedBefore(uint32_t(-1), true));
}
