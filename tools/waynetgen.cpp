// waynetgen: writes way-net archives (a small grid net in every archive mode,
// an empty net and a net in the old name-only form), for fuzz seeds and
// fixtures. Deterministic: the same run gives the same bytes.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/zWaynet.h"
#include "tools/support/tool.h"

#include <string>

namespace {

const char* const kUsage =
    "usage: waynetgen OUTDIR\n"
    "\n"
    "Writes way-net archives into OUTDIR (created as needed): grid_binary,\n"
    "grid_ascii, grid_ascii_props, grid_bin_safe, empty_ascii, old_ascii.\n"
    "\n"
    "Exit codes: 0 written, 1 writing failed, 2 wrong usage.\n";

bool WriteNet(const std::string& path, zCWayNet* net, int mode) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, 0, zARC_FLAG_BRIEF_HEADER);
    if (!arc) return false;
    arc->WriteObject("net", net);
    arc->Close();
    arc->Release();
    return tool::WriteFile(path, buffer.GetDataPtr(), buffer.GetUsedBytes());
}

}  // namespace

int main(int argc, char** argv) {
    tool::CommandLine line("waynetgen", kUsage, {}, 1, 1);
    if (const int end = line.Parse(argc, argv); end >= 0) return end;
    const std::string dir = line.Arg(0);
    // A 3 x 3 grid with one isolated waypoint, one way missing.
    zCWayNet* net = new zCWayNet();
    zCWaypoint* grid[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            zCWaypoint* wp = new zCWaypoint();
            wp->SetName("WP_" + std::to_string(i) + "_" + std::to_string(j));
            wp->SetPositionWorld(zVECTOR3(i * 100.0f, j * 10.0f, j * 100.0f));
            net->InsertWaypoint(wp);
            grid[i][j] = wp;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            if (i + 1 < 3) net->CreateWay(grid[i][j], grid[i + 1][j]);
            if (j + 1 < 3 && !(i == 1 && j == 1)) net->CreateWay(grid[i][j], grid[i][j + 1]);
        }
    }
    zCWaypoint* lone = new zCWaypoint();
    lone->SetName("LONE");
    lone->SetWaterDepth(120);
    lone->SetUnderWater(true);
    net->InsertWaypoint(lone);
    const char* modes[] = {"binary", "ascii", "ascii_props", "bin_safe"};
    bool ok = true;
    for (int mode = 0; mode < 4; ++mode) ok &= WriteNet(dir + "/grid_" + modes[mode], net, mode);
    net->Release();
    zCWayNet* empty = new zCWayNet();
    ok &= WriteNet(dir + "/empty_ascii", empty, zARC_MODE_ASCII);
    empty->Release();
    // The old form names waypoints whose markers live in the world.
    const std::string old =
        "Velkor Archive\nver 1\nzCArchiverGeneric\nASCII\nsaveGame 0\nEND\nobjects 1\nEND\n\n"
        "[net zCWayNet 0 0]\n"
        "\twaynetVersion=int:0\n"
        "\tnumWaypoints=int:3\n"
        "\twaypoint0=string:WP_A[1]\n"
        "\twaypoint1=string:WP_B\n"
        "\twaypoint2=string:NOT_A_WP\n"
        "\tnumWays=int:3\n"
        "\tway0=string:WP_A/WP_B\n"
        "\tway1=string:WP_B/WP_C\n"
        "\tway2=string:WP_C\n"
        "[]\n";
    ok &= tool::WriteText(dir + "/old_ascii", old);
    return ok ? tool::kDone : tool::kFailed;
}
