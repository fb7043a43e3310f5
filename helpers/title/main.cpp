// varnel-title: names a thread from its first message (and reply), given on standard input.
#include "helpers/common/one_shot.hpp"

int main() {
    return varnel_helpers::run_one_shot("varnel-title");
}
