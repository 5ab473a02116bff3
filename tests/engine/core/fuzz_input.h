// Inputs for bounded fuzz loops, the same for every run of a seed: every other one strung together
// from pieces of the grammar, the rest valid examples with a few bytes changed, cut or inserted.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace engine_test {

class FuzzInput {
public:
    FuzzInput(unsigned seed, std::vector<std::string> pieces, std::vector<std::string> examples)
        : random_(seed), pieces_(std::move(pieces)), examples_(std::move(examples)) {}

    std::string next() { return ++count_ % 2 == 0 ? strung_together() : mutated(); }

private:
    std::string strung_together() {
        std::string text;
        for (int n = 1 + static_cast<int>(random_() % 16); n > 0; --n) text += piece();
        return text;
    }

    std::string mutated() {
        std::string text = examples_[random_() % examples_.size()];
        for (int n = 1 + static_cast<int>(random_() % 3); n > 0 && !text.empty(); --n) {
            const std::size_t at = random_() % text.size();
            switch (random_() % 3) {
                case 0:
                    text[at] = static_cast<char>(random_() % 256);
                    break;
                case 1:
                    text.erase(at, 1);
                    break;
                default:
                    text.insert(at, piece());
            }
        }
        return text;
    }

    const std::string& piece() { return pieces_[random_() % pieces_.size()]; }

    std::mt19937 random_;
    std::vector<std::string> pieces_;
    std::vector<std::string> examples_;
    unsigned count_ = 0;
};

}  // namespace engine_test
