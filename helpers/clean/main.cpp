// varnel-clean: removes disfluencies from a transcript given on standard input.
#include "helpers/common/one_shot.hpp"

int main() {
    return varnel_helpers::run_one_shot("varnel-clean");
}
