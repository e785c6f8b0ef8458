/*
 * Checks the precompensation filter model. applyFilters runs the enabled stages (exponentials,
 * high-pass, bounce, FIR) in the hardware's order to give a forward wave. It also gives a backward
 * wave that undoes those stages through each stage's correction pair. Reference waves pin both
 * results for each stage alone and for all stages together, and latencySamples and latencySeconds
 * are checked against per-stage sample counts. The quantisation helpers that round settings onto
 * what the hardware can hold are tested separately, including that a quantised value quantises to
 * itself. Further tests cover the input wave builders, iirFilter, and settings that are empty,
 * cancelling or not finite.
 */
#include "PrecompFilters.h"

#include "LogCapture.h"
#include "QMException.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quelmar {
namespace test {
namespace precomp_filters_test {

using namespace quelmar::precomp;

// The sample rate that every setting below refers to; latencySeconds is latencySamples divided by
// it, and the bounce delay is counted in steps of 1/kFs.
constexpr double kFs = 2.4e9;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Made with /usr/bin/python3 (scipy 1.10): x[i] = sin(0.7 i) + (i > 10) + 0.01 i for
// i < 37; forward stages from a numpy port of the hardware stages (8-sample blocks,
// 18-bit fixed point), backward waves scipy.signal.lfilter(a, b, x) with each stage's
// correction pair (a, b) exchanged. Stages: exponential 0 (20e-9 s, 0.3), exponential 1
// (5e-9 s, -0.2), high-pass 1e-8 s, bounce 1.25e-9 s (3 samples) with 0.25, FIR kFir.
const std::vector<double> kInput = {0.0, 0.654217687237691, 1.0054497299884602, 0.893209366648874, 0.3749881501559051,
    -0.30078322768961985, -0.8115757724135877, -0.9124526126243326, -0.5512666378723217, 0.10681390048434972,
    0.756986598718789, 2.0981682338770002, 1.9745989080882813, 1.449098362349352, 0.7735208707480733,
    0.27030424002833, 0.1808222708486826, 0.5518628877629653, 1.2136230472211367, 1.859569762196601,
    2.1906073556948704, 2.055746831142934, 1.523118356745704, 0.8479285828159941, 0.3524329664184971,
    0.2743739945318424, 0.6551671775937159, 1.3204226878068113, 1.961963620068133, 2.2827664058359067,
    2.136655638536056, 1.5970526513277286, 0.9224443168785672, 0.4348126321803198, 0.36820155425613593,
    0.7586424701348757, 1.4272080725254748};
// From here on, each Fwd/Bwd pair is the expected forward and backward wave of kInput through one
// stage, 37 samples like the input.
const std::vector<double> kExpFwd = {0.0, 0.5013745627061925, 0.7705492048442141, 0.684531256712947,
    0.287380673852239, -0.23051204850328305, -0.6219695002666084, -0.6992787547158372, -0.4191216165128231,
    0.08521332976042853, 0.5834879234009424, 1.6113328883945515, 1.516632732942, 1.113903471013629,
    0.5961593377788538, 0.21050785953942647, 0.16747807292851535, 0.4518334651483617, 0.9589883725089979,
    1.4540242880308896, 1.7077224559607385, 1.6043690342441095, 1.1961771225222944, 0.6787301255188203,
    0.3368562766130571, 0.2770340130784009, 0.56886350556013, 1.0786971542486785, 1.5703565982615093,
    1.816211089154857, 1.7042357887453874, 1.2906988009442055, 0.8064980267821005, 0.4327904254031717,
    0.38174151505249215, 0.6809647663954137, 1.1933351792992808};
const std::vector<double> kExpNegFwd = {0.0, 0.8357257606355077, 1.2844046511846756, 1.1410239923369407,
    0.479025962048754, -0.3842334083150244, -1.0367417343567953, -1.1656061408995084, -0.7198706608821313,
    0.12078967161318425, 0.951348189635949, 2.6646311901698954, 2.506778428313162, 1.8354814703290838,
    0.9724697785776548, 0.32963925033499686, 0.09606237829766433, 0.5700455919075639, 1.415406430371903,
    2.240566495949195, 2.663448130032521, 2.491171506120453, 1.8107690260511096, 0.9482526214988877,
    0.150203928877576, 0.05048804695171999, 0.536929607256979, 1.386755556838507, 2.206287486427122,
    2.616094737713428, 2.4294465707183024, 1.7401345485533801, 0.8141565321684252, 0.19123488306853773,
    0.1061430323728012, 0.6049090207760343, 1.4589634242144096};
const std::vector<double> kHpFwd = {0.037627221720974574, 0.6782153738078803, 1.022130082334675, 0.912228059897997,
    0.4048031187486316, -0.25688968872511153, -0.7570407221006634, -0.8558159614736844, -0.21556200801142977,
    0.4288085191294776, 1.065435952817366, 2.3786763039097814, 2.257681339074994, 1.7431287213722924,
    1.0816257608460402, 0.5888928099329582, 0.9355783440457573, 1.298888948107659, 1.9468624375771186,
    2.579351929323927, 2.9034929062909827, 2.771441976000545, 2.2499099281532575, 1.5887866078470831,
    1.5444819477128127, 1.46804920440713, 1.8409091961552142, 2.4923052165722037, 3.120480712744748,
    3.4346001071423595, 3.2915333141612555, 2.7631720558531017, 2.2655892719539388, 1.7881165806869046,
    1.722893233552808, 2.1051999636840737, 2.759837116024869};
const std::vector<double> kBounceFwd = {0.0, 0.654217687237691, 1.0054497299884602, 0.893209366648874,
    0.5385425719653278, -0.04942079519250481, -0.5882734307513692, -0.8187055750853564, -0.6264624447947267,
    -0.0960800426190472, 0.5288734455627059, 1.9603515744089197, 2.0013023832093686, 1.6383450120290493,
    1.2980629292173234, 0.7639539670504003, 0.5430968614360207, 0.7452431054499836, 1.2811991072282192,
    1.9047753299087715, 2.3285730776356117, 2.3591525929482184, 1.9880107972948542, 1.3955804217397119,
    0.8663696742042306, 0.6551535837182685, 0.8671493232977144, 1.4085309294114357, 2.0305571187010933,
    2.446558200234336, 2.4667613104877586, 2.087543556344762, 1.4931359183375439, 0.9689765418143337,
    0.7674647170880681, 0.9892535493545176, 1.5359112305705547};
const std::vector<double> kFirFwd = {0.0, 0.3271088436188455, 0.6662792868036529, 0.7797443267262634,
    0.5364776329887285, 0.05500659452527559, -0.43411017435971067, -0.6967181528767658, -0.6460820490962982,
    -0.19588512520445683, 0.44642960105350227, 1.3854007700958457, 1.6691001699030112, 1.4436809606219825,
    0.878242401910871, 0.3680107132347661, 0.15724746045015606, 0.3493695246903691, 0.7958105272352289,
    1.4864991922474153, 1.9854170408887641, 1.9592384057619792, 1.5510513568301523, 0.9836084901150058,
    0.4780786824541048, 0.2765121315935684, 0.4780003660494027, 0.9920719508985768, 1.5812426172784926,
    1.972707824827125, 1.9866469997038119, 1.62079596024049, 1.0515117969589995, 0.5508293772431094,
    0.3585190965458744, 0.5693191148922894, 1.0883785198949456};
const std::vector<double> kExpBwd = {0.0, 0.849537561361462, 1.301599436312673, 1.1497354216402067,
    0.4715009891827778, -0.4080176428711214, -1.0690960292996459, -1.1947738666671697, -0.7199257928346312,
    0.1381097093986054, 0.9817485567427925, 2.7187064868999364, 2.5454344827497146, 1.8512588041764786,
    0.9656821238413336, 0.3082607227745965, 0.19127989876176255, 0.6728806091045478, 1.5297141823205171,
    2.361986014851624, 2.7814845605735923, 2.5941626410188396, 1.891400232922404, 1.0070264178123303,
    0.3603137420331692, 0.2587871927002949, 0.7535898091299136, 1.6154287424106548, 2.442414706905427,
    2.8490762443614006, 2.6476524385499935, 1.9363992837319137, 1.0533778418049087, 0.4174583396841879,
    0.3313184640781711, 0.8390888336487881, 1.705597207140289};
const std::vector<double> kExpNegBwd = {0.0, 0.523372752234128, 0.8108998654046968, 0.73083528175772,
    0.3243780981656773, -0.21370706466883171, -0.6266938058054708, -0.7166391361245287, -0.43748177557848394,
    0.0832920213760958, 0.6046048818635397, 1.6851663904223486, 1.6069612307944123, 1.2049437515704475,
    0.6766908994156671, 0.2789601554621597, 0.20694197665603517, 0.502467695758287, 1.0343441626616652,
    1.5600640750463917, 1.8398686870435959, 1.7495174420984634, 1.3387272289611147, 0.8077963839448861,
    0.41340755390223793, 0.34791182191119996, 0.6488686733502361, 1.181386584756652, 1.7015697466793176,
    1.971230948889882, 1.869919378428382, 1.4515749187673306, 0.9191635595277308, 0.5292232908895281,
    0.471214050516104, 0.7784153380901593, 1.3122777510384336};
const std::vector<double> kHpBwd = {0.0, 0.6408663058654933, 0.9587725393411247, 0.8096892226271986,
    0.26899540962889434, -0.403964120082187, -0.8878439957268011, -0.9504235944750083, -0.557815962290385,
    0.10960235945861492, 0.7420326614246529, 2.0255561953990373, 1.8218329295080868, 1.2326963569675813,
    0.5205920240941824, 0.006396466487324282, -0.08152042032079254, 0.2852753032001698, 0.9218862633551063,
    1.5170223815614752, 1.7793848249246178, 1.5746486039380427, 0.9886187268167546, 0.28685655126043663,
    -0.21023534036406816, -0.27812023770756383, 0.10625350234111075, 0.7535954918420569, 1.35128475234939,
    1.6103860628015199, 1.40152710451589, 0.815731235229533, 0.12159526535159804, -0.36104782436715854,
    -0.41156284664525056, -0.01229162918667892, 0.6431314763872419};
const std::vector<double> kBounceBwd = {0.0, 0.654217687237691, 1.0054497299884602, 0.893209366648874,
    0.21143372834648233, -0.5521456601867349, -1.034878114075806, -0.9653110447109532, -0.4132302228256379,
    0.3655334290033012, 0.9983143598965274, 2.2014757895834096, 1.883215550837456, 1.1995197723752202,
    0.2231519233522209, -0.200499647681034, -0.11905767224512245, 0.4960749069249101, 1.2637479591413951,
    1.8893341802578816, 2.066588628963643, 1.7398098413575853, 1.0507848116812337, 0.33128142557508344,
    -0.08251949392089925, 0.011677791611533983, 0.5723468211999451, 1.341052561287036, 1.9590441721652494,
    2.1396797005359205, 1.8013924982142968, 1.1072916082864162, 0.3875243917445871, -0.015535492373254411,
    0.0913786521845319, 0.661761372198729, 1.4310919456187883};
const std::vector<double> kFirBwd = {0.0, 1.308435374475382, 1.3566817727392293, 0.7809690033092878,
    0.020321355472359026, -0.8069693839427412, -1.2247471917238946, -1.0107892834010328, -0.12739741430373053,
    0.43792197566815017, 0.8914592591501742, 3.3469798959337558, 2.05822552339443, 1.2503402733514914,
    0.7674389145581562, 0.19682176982968996, 0.15057985707578908, 0.8050042521390087, 2.0257765743614,
    1.9456429897217096, 2.1101386467236676, 2.4280742119725853, 1.466232371403799, 0.512549351868439,
    0.31495628897906996, 0.4216638249980401, 0.732552741549324, 1.7341948775347666, 2.64912264783909,
    2.480201199463112, 2.061715531333599, 1.6406317144604412, 0.7857814019864058, 0.20869987697779369,
    0.5042894299938975, 1.1244180745891335, 1.7149180517707625};
// The same input through every stage together, in the order allStages sets them up.
const std::vector<double> kAllFwd = {0.018418475445213398, 0.3411947694123783, 0.6709287129902788, 0.7843010990620023,
    0.6317993341480641, 0.2526939190218348, -0.18898224950346773, -0.5013199432036589, -0.4325208654061758,
    -0.04851458341464296, 0.5348478653779309, 1.481232841271495, 1.8795341737030729, 1.8256854005170136,
    1.5082194524714894, 1.0706041878654067, 1.0088510247435556, 1.1678613053472306, 1.4979417894455305,
    2.1564935759493795, 2.71438734421437, 2.8060619884439397, 2.576789879853411, 2.1314147861120056,
    1.815040606540064, 1.6280384687792349, 1.6969921540933033, 2.116420750921586, 2.670500272910379,
    3.1022191777462087, 3.2334639797390468, 3.0063387893073505, 2.613796304000023, 2.180953413421839,
    1.8958863511210828, 1.9781723441153667, 2.376516765056616};
const std::vector<double> kAllBwd = {0.0, 1.3315165406419451, 1.3365906947983226, 0.7060917138812246,
    -0.42505665507385115, -1.2662103426420566, -1.5038825643518874, -0.960088039724396, 0.18428858212757682,
    0.8235856655139342, 1.134621106579673, 3.317869993075239, 1.7351201963375023, 0.7697327303708978,
    -0.30421972317724827, -0.5087282161342498, -0.31417586202195635, 0.6222238537216079, 1.8956588309457367,
    1.7049741508206022, 1.5819814113778334, 1.526786466843217, 0.5261343988320675, -0.44897690623734776,
    -0.6384831664244299, -0.2750271234099101, 0.28634413710062234, 1.3439630995435454, 2.141790861040678,
    1.7575442644984611, 1.0028068158960979, 0.3261643886895006, -0.48083942791839884, -0.8827647327630558,
    -0.3963918865678976, 0.4427590921394987, 1.1297000098010619};

// 40 coefficients, as many as kFirLength. The non-zero entries near both ends make the tap
// expansion and the long tail matter.
const std::vector<double> kFir = {0.5, 0.25, 0.125, 0, 0, 0, 0, -0.0625, 0.1, -0.05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,   0,    0,     0, 0, 0, 0, 0,       0,   0,     0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0.03125};

// Works on a copy and fills a single exponential slot (enable, time constant, amplitude), leaving
// the other slots as they were.
PrecompSettings withExponential(PrecompSettings s, std::size_t index, double tau, double amp) {
  s.exponentials[index] = {true, tau, amp};
  return s;
}
PrecompSettings exponential0() { return withExponential({}, 0, 20e-9, 0.3); }
PrecompSettings exponential1() { return withExponential({}, 1, 5e-9, -0.2); }
PrecompSettings highpass() {
  PrecompSettings s;
  s.highpassEnable = true;
  s.highpassTimeConstant = 1e-8;
  return s;
}
PrecompSettings bounce() {
  PrecompSettings s;
  s.bounceEnable = true;
  s.bounceDelay = 1.25e-9;
  s.bounceAmplitude = 0.25;
  return s;
}
PrecompSettings fir() {
  PrecompSettings s;
  s.firEnable = true;
  s.firCoefficients = kFir;
  return s;
}
// Built from the same values as the single-stage helpers, so kAllFwd and kAllBwd combine exactly
// the stages tested one at a time.
PrecompSettings allStages() {
  PrecompSettings s = withExponential(withExponential(highpass(), 0, 20e-9, 0.3), 1, 5e-9, -0.2);
  s.bounceEnable = true;
  s.bounceDelay = 1.25e-9;
  s.bounceAmplitude = 0.25;
  s.firEnable = true;
  s.firCoefficients = kFir;
  return s;
}

// The tolerance grows with the sample: for an expected 2.0 it allows 3e-12.
void expectWaveNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-12 * (1.0 + std::fabs(expected[i]))) << "sample " << i;
  }
}

// forward and backward refer to the file-level vectors above, which outlive every case.
struct StageCase {
  const char* name;
  PrecompSettings settings;
  const std::vector<double>& forward;
  const std::vector<double>& backward;
  int64_t latencySamples;
};

TEST(PrecompFilters, EachStageMatchesTheHardwarePortForwardAndLfilterBackward) {
  // As the table shows, latency adds 88 samples per exponential, 96 for the high-pass, 32 for the
  // bounce and 136 for the FIR, plus 72 once when any stage is on. All stages give 2 * 88 + 96 +
  // 32 + 136 + 72 = 512 samples.
  const StageCase cases[] = {
      {"exponential, positive amplitude", exponential0(), kExpFwd, kExpBwd, 88 + 72},
      {"exponential, negative amplitude", exponential1(), kExpNegFwd, kExpNegBwd, 88 + 72},
      {"high-pass", highpass(), kHpFwd, kHpBwd, 96 + 72},
      {"bounce", bounce(), kBounceFwd, kBounceBwd, 32 + 72},
      {"FIR", fir(), kFirFwd, kFirBwd, 136 + 72},
      {"every stage, in the hardware's order", allStages(), kAllFwd, kAllBwd, 2 * 88 + 96 + 32 + 136 + 72},
  };
  for (const StageCase& c : cases) {
    SCOPED_TRACE(c.name);
    const FilteredWaves waves = applyFilters(kInput, c.settings);
    expectWaveNear(waves.forward, c.forward);
    expectWaveNear(waves.backward, c.backward);
    EXPECT_EQ(latencySamples(c.settings), c.latencySamples);
    EXPECT_DOUBLE_EQ(latencySeconds(c.settings), static_cast<double>(c.latencySamples) / kFs);
  }
}

TEST(PrecompFilters, NoStageAndNeutralStagesPassTheInput) {
  const PrecompSettings none;
  const FilteredWaves waves = applyFilters(kInput, none);
  EXPECT_EQ(waves.forward, kInput);
  EXPECT_EQ(waves.backward, kInput);
  // With no stage enabled even the shared 72 samples are absent.
  EXPECT_EQ(latencySamples(none), 0);
  EXPECT_EQ(latencySeconds(none), 0.0);
  // The default FIR (1 then zeros) and a bounce of amplitude 0 change nothing either.
  PrecompSettings neutral;
  neutral.firEnable = true;
  neutral.bounceEnable = true;
  const FilteredWaves passed = applyFilters(kInput, neutral);
  EXPECT_EQ(passed.forward, kInput);
  EXPECT_EQ(passed.backward, kInput);
  // An empty input gives an empty wave, even with every stage on.
  EXPECT_TRUE(applyFilters({}, allStages()).forward.empty());
}

TEST(PrecompFilters, LatencyOfTwoExponentialsAndTheFir) {
  // Slots 2 and 7 with the default FIR give 2 * 88 + 136 + 72 = 384 samples, that is 160 ns at 2.4
  // GHz.
  PrecompSettings s = withExponential(withExponential({}, 2, 1e-6, 0.1), 7, 1e-6, 0.1);
  s.firEnable = true;
  EXPECT_EQ(latencySamples(s), 384);
  EXPECT_DOUBLE_EQ(latencySeconds(s), 384 / kFs);
  const std::vector<double> grid = {-1.0, 0.0, 2.0};
  // The grid moves by the latency only when the flag is set: -1 + 1.5 = 0.5.
  EXPECT_EQ(forwardGrid(grid, false, 1.5), grid);
  EXPECT_EQ(forwardGrid(grid, true, 1.5), (std::vector<double>{0.5, 1.5, 3.5}));
}

TEST(PrecompFilters, InputWaves) {
  // The step starts 96 samples before time 0, so index 96 is time 0 and the last of 1500 samples
  // is at 1403 samples.
  const PrecompWave step = makeStepWave(1500, kFs);
  ASSERT_EQ(step.grid.size(), 1500u);
  ASSERT_EQ(step.x.size(), 1500u);
  EXPECT_DOUBLE_EQ(step.grid[0], -96 / kFs);
  EXPECT_EQ(step.grid[96], 0.0);
  EXPECT_DOUBLE_EQ(step.grid[1499], 1403 / kFs);
  EXPECT_EQ(step.x[96], 0.0);
  // The step rises one sample after time 0: indices 97..1499 hold 1, a sum of 1403.
  EXPECT_EQ(step.x[97], 1.0);
  EXPECT_EQ(step.x[1499], 1.0);
  double stepSum = 0.0;
  for (double v : step.x) stepSum += v;
  EXPECT_EQ(stepSum, 1500.0 - 97.0);

  const PrecompWave pulse = makePulseWave(200, kFs);
  double pulseSum = 0.0;
  for (double v : pulse.x) pulseSum += v;
  EXPECT_EQ(pulseSum, 1.0);
  // The pulse is a single 1 at the time-0 sample, index 96.
  EXPECT_EQ(pulse.x[96], 1.0);
  EXPECT_EQ(pulse.grid[96], 0.0);
  EXPECT_EQ(makePulseWave(50, kFs).x, std::vector<double>(50, 0.0));  // too short to reach time 0

  // User samples keep their values on a grid that starts at 0 with steps of 1/kFs.
  const PrecompWave user = makeSampleWave({0.5, -1.0, 2.0}, kFs);
  EXPECT_EQ(user.x, (std::vector<double>{0.5, -1.0, 2.0}));
  EXPECT_EQ(user.grid[0], 0.0);
  EXPECT_DOUBLE_EQ(user.grid[2], 2 / kFs);

  // Negative lengths, one past kMaxWaveLength and the int64 maximum are all refused with the
  // allowed range in the message.
  for (int64_t length : {int64_t{-1}, kMaxWaveLength + 1, std::numeric_limits<int64_t>::max()}) {
    SCOPED_TRACE(length);
    expectThrowWith<QMException>([&] { makeStepWave(length, kFs); }, "outside 0 .. 10000000");
    expectThrowWith<QMException>([&] { makePulseWave(length, kFs); }, "outside 0 .. 10000000");
  }
}

struct QuantCase {
  double input;
  double expected;
};

TEST(PrecompQuantization, HighpassTimeConstantOnTheCoefficientGrid) {
  const QuantCase cases[] = {
      {1e-6, 1.000000953675226e-06},     // 29 fraction bits, q = 111848
      {1e-9, 9.999877931177598e-10},     // 17 fraction bits
      {1e-10, 2.0833492280265404e-10},   // raised to 2.083e-10, q saturated at 131071
      {0.1, 0.11184810666666667},        // q = 1 with 29 fraction bits
      {1.0, 0.11184810666666667},
      {-5.0, 2.0833492280265404e-10},    // below the minimum
      {kInf, 0.11184810666666667},
      {kNaN, 0.11184810666666667},       // no time constant: the longest
  };
  // Each input is compared after quantisation and then quantised again, which must return the
  // identical value.
  for (const QuantCase& c : cases) {
    SCOPED_TRACE(c.input);
    const double quantized = quantizeHighpassTimeConstant(c.input, kFs);
    EXPECT_DOUBLE_EQ(quantized, c.expected);
    // On the grid already: a second pass keeps it exactly (the callback stops there).
    EXPECT_EQ(quantizeHighpassTimeConstant(quantized, kFs), quantized);
  }
  EXPECT_EQ(quantizeHighpassTimeConstant(1e-6, 0.0), kInf);  // no sample clock: no grid, no crash
}

TEST(PrecompQuantization, BounceDelayInWholeSamplesUpTo248) {
  // 5e-9 s is exactly 12 samples and is kept. 1.3e-9 s is 3.12 samples and becomes 3, 1.25e-9 s.
  // 2e-7 s is 480 samples, held at 248. NaN and negatives become 0.
  const QuantCase cases[] = {
      {5e-9, 5e-9},
      {1e-7, 1e-7},
      {2e-7, 1.0333333333333333e-07},  // 248 samples
      {1.3e-9, 1.25e-09},              // 3 samples
      {0.0, 0.0},
      {-1e-9, 0.0},
      {kNaN, 0.0},
      {1e300, 248 / kFs},
  };
  for (const QuantCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_DOUBLE_EQ(quantizeBounceDelay(c.input, kFs), c.expected);
  }
  EXPECT_EQ(bounceDelaySamples(2.5 / kFs, kFs), 3);  // half away from zero
}

TEST(PrecompQuantization, FirCoefficientsQ15WithinFour) {
  // Steps of 1/32768, held within -4..4: 0.1 is 3276.8 steps, rounded to 3277, which is
  // 0.100006103515625. NaN becomes 0 and the infinities are held at the limits.
  const std::vector<double> quantized = quantizeFirCoefficients({0.1, 5.0, -7.0, kNaN, kInf, -kInf, 1.0 / 65536});
  ASSERT_EQ(quantized.size(), kFirLength);
  EXPECT_EQ(quantized[0], 0.100006103515625);
  EXPECT_EQ(quantized[1], 4.0);
  EXPECT_EQ(quantized[2], -4.0);
  EXPECT_EQ(quantized[3], 0.0);
  EXPECT_EQ(quantized[4], 4.0);
  EXPECT_EQ(quantized[5], -4.0);
  EXPECT_EQ(quantized[6], 1.0 / 32768);  // half a step rounds away from zero
  for (std::size_t i = 7; i < kFirLength; ++i) EXPECT_EQ(quantized[i], 0.0);
  // Longer lists are cut to kFirLength and shorter ones padded with zeros.
  EXPECT_EQ(quantizeFirCoefficients(std::vector<double>(50, 0.5)), std::vector<double>(40, 0.5));
  EXPECT_EQ(quantizeFirCoefficients({}), std::vector<double>(40, 0.0));
}

TEST(PrecompQuantization, FixedPointFormat) {
  // Values saturate to the range -1 .. 131071/131072, NaN becomes 0, and small values keep 29
  // fraction bits where larger ones keep 17.
  const QuantCase cases[] = {
      {0.0, 0.0},
      {kNaN, 0.0},
      {1.0, 131071.0 / 131072.0},        // saturated at the top of 17 fraction bits
      {-1.0, -1.0},
      {-5.0, -1.0},
      {kInf, 131071.0 / 131072.0},
      {-kInf, -1.0},
      {1e-300, 0.0},                    // beyond 29 fraction bits
      {0.2336273, 0.2336273193359375},  // 17 fraction bits: q = 30622
      {3e-9, 2.0 / 536870912.0},        // 29 fraction bits: q = 2
      {1e-4, 53687.0 / 536870912.0},    // 29 fraction bits
  };
  for (const QuantCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(quantizeFixedPoint(c.input), c.expected);
  }
}

struct ExponentialCase {
  double tau;
  double amp;
  double alpha;
  double k;
};

TEST(PrecompQuantization, ExponentialPairs) {
  // Made with /usr/bin/python3 (scipy 1.10): the numpy port's qexp(tau, amp) at 2.4 GHz.
  const ExponentialCase cases[] = {
      {20e-9, 0.3, 0.015897750854492188, 0.2336273193359375},
      {5e-9, -0.2, 0.0625, -0.26667022705078125},  // 16 (1 - h) > 1: alpha = 1/16
      {1e-6, 0.0, 0.0004165768623352051, 0.0},
      {1e-12, 0.5, 0.0625, 0.3478240966796875},
      {1e-6, kNaN, 0.0004165768623352051, 0.0},    // NaN amplitude is 0
      {1e-6, -2.0, 0.0625, -1.0},                  // amplitude held at -0.999999
      {-1.0, 0.1, 0.0625, 0.09638214111328125},    // time constant held at 1e-32
  };
  for (const ExponentialCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.tau) + " " + std::to_string(c.amp));
    // quantizeExponential gives the hardware pair (alpha, k) for a time constant and an amplitude;
    // the expected pairs are compared exactly.
    const auto [alpha, k] = quantizeExponential(c.tau, c.amp, kFs);
    EXPECT_EQ(alpha, c.alpha);
    EXPECT_EQ(k, c.k);
  }
  // Even NaN for both settings yields finite numbers for the hardware.
  const auto [alpha, k] = quantizeExponential(kNaN, kNaN, kFs);
  EXPECT_FALSE(std::isnan(alpha));
  EXPECT_FALSE(std::isnan(k));
}

TEST(PrecompQuantization, RepresentableExponentialIsAFixedPoint) {
  // What the exponential callback writes back must quantise to itself, else the
  // write-back would run the callback again and again.
  const std::pair<double, double> settings[] = {{20e-9, 0.3}, {5e-9, -0.2}, {1e-6, 0.05}, {3e-7, -0.5}};
  for (const auto& [tau, amp] : settings) {
    SCOPED_TRACE(std::to_string(tau) + " " + std::to_string(amp));
    const ExponentialQuantization first = representableExponential(tau, amp, kFs);
    // The representable amplitude stays within 1 % (plus 1e-3) of the request.
    EXPECT_NEAR(first.amplitude, amp, 0.01 * std::fabs(amp) + 1e-3);
    const auto pair = quantizeExponential(tau, amp, kFs);
    // Writing back the representable setting must produce the same hardware pair as the original
    // request.
    EXPECT_EQ(quantizeExponential(first.timeConstant, first.amplitude, kFs), pair);
    const ExponentialQuantization second = representableExponential(first.timeConstant, first.amplitude, kFs);
    EXPECT_DOUBLE_EQ(second.timeConstant, first.timeConstant);
    EXPECT_DOUBLE_EQ(second.amplitude, first.amplitude);
  }
}

TEST(PrecompFilters, IirFilterIsLfilter) {
  // Made with /usr/bin/python3 (scipy 1.10): lfilter([2, 1], [2, -1], [1, 0, 0, 3]).
  std::vector<double> x = {1.0, 0.0, 0.0, 3.0};
  // The first list is the denominator and the second the numerator, as in the comment above. With
  // a0 = 2, y[n] = (2 x[n] + x[n-1] + y[n-1]) / 2, which gives 1, 1, 0.5 and (6 + 0.5) / 2 = 3.25.
  iirFilter({2.0, -1.0}, {2.0, 1.0}, x);
  const std::vector<double> expected = {1.0, 1.0, 0.5, 3.25};
  expectWaveNear(x, expected);
  std::vector<double> empty;
  iirFilter({1.0}, {1.0}, empty);
  EXPECT_TRUE(empty.empty());
  std::vector<double> y = {1.0};
  expectThrowWith<QMException>([&] { iirFilter({}, {1.0}, y); }, "empty denominator");
  expectThrowWith<QMException>([&] { iirFilter({1.0}, {}, y); }, "empty numerator");
  // A leading zero in the denominator leaves no current output to solve for, so it is refused.
  expectThrowWith<QMException>([&] { iirFilter({0.0, 1.0}, {1.0}, y); }, "not causal");
}

TEST(PrecompFilters, CorrectionPairs) {
  // Past the first 8 coefficients each one is used twice: 10 coefficients give 8 + 2 * 2 = 12
  // taps, and 40 give 8 + 32 * 2 = 72.
  EXPECT_EQ(expandFirTaps(kFir).size(), 72u);
  const std::vector<double> taps = expandFirTaps({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  EXPECT_EQ(taps, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 10, 10}));
  // One correction pair per enabled exponential, and allStages enables two.
  EXPECT_EQ(exponentialCorrectionFilters(allStages()).size(), 2u);
  const FilterCoefficients bouncePair = bounceCorrectionFilter(bounce());
  EXPECT_EQ(bouncePair.a, std::vector<double>{1.0});
  // The forward bounce adds 0.25 times the sample 3 samples back, and the backward wave divides by
  // this numerator.
  EXPECT_EQ(bouncePair.b, (std::vector<double>{1.0, 0.0, 0.0, 0.25}));
  // A bounce of 0 samples scales by 1 + amplitude, forward and in its correction pair,
  // so the backward wave divides by the same factor.
  PrecompSettings zeroDelay = bounce();
  zeroDelay.bounceDelay = 0.0;
  EXPECT_EQ(bounceCorrectionFilter(zeroDelay).b, std::vector<double>{1.25});
  const FilteredWaves waves = applyFilters({2.0, -4.0}, zeroDelay);
  EXPECT_EQ(waves.forward, (std::vector<double>{2.5, -5.0}));
  EXPECT_EQ(waves.backward, (std::vector<double>{1.6, -3.2}));
  const FilterCoefficients hp = highpassCorrectionFilter(highpass());
  // The high-pass pair uses a first-difference denominator, 1 - z^-1.
  EXPECT_EQ(hp.a, (std::vector<double>{1.0, -1.0}));
  EXPECT_DOUBLE_EQ(hp.b[0], 49.0 / 48.0);
  EXPECT_DOUBLE_EQ(hp.b[1], -47.0 / 48.0);
}

TEST(PrecompFilters, StageWithoutCausalInverseGivesNaNBackwardWave) {
  PrecompSettings delayed = fir();
  // Forward output is the input one sample later, and the test expects every backward sample to be
  // NaN and a log line to explain it.
  delayed.firCoefficients = std::vector<double>(kFirLength, 0.0);
  delayed.firCoefficients[1] = 1.0;  // a pure one-sample delay
  LogCapture log;
  const FilteredWaves waves = applyFilters({1.0, 2.0, 3.0}, delayed);
  EXPECT_EQ(waves.forward, (std::vector<double>{0.0, 1.0, 2.0}));
  ASSERT_EQ(waves.backward.size(), 3u);
  for (double v : waves.backward) EXPECT_TRUE(std::isnan(v));
  EXPECT_TRUE(log.contains("no causal inverse"));

  PrecompSettings cancelled = bounce();
  cancelled.bounceDelay = 0.0;
  cancelled.bounceAmplitude = -1.0;
  // A zero delay with amplitude -1 makes the factor 1 + (-1) = 0, so the backward wave is NaN.
  EXPECT_TRUE(std::isnan(applyFilters({1.0}, cancelled).backward[0]));
}

TEST(PrecompFilters, DegenerateSettingsNeitherCrashNorHang) {
  PrecompSettings s = allStages();
  // No sample clock, NaN time constants and amplitudes, and an infinite delay must all still yield
  // waves of the input's length.
  s.samplingFreq = 0.0;
  s.exponentials[3] = {true, kNaN, kNaN};
  s.highpassTimeConstant = kNaN;
  s.bounceDelay = kInf;
  s.bounceAmplitude = kNaN;
  const FilteredWaves waves = applyFilters(kInput, s);
  EXPECT_EQ(waves.forward.size(), kInput.size());
  EXPECT_EQ(waves.backward.size(), kInput.size());
  // With no sample clock, the latency in seconds is infinite.
  EXPECT_EQ(latencySeconds(s), kInf);

  PrecompSettings longBounce = bounce();
  longBounce.bounceDelay = 1.0;  // a second: held at the hardware's 248 samples
  // 248 samples of delay plus the direct tap make 249 numerator coefficients.
  EXPECT_EQ(bounceCorrectionFilter(longBounce).b.size(), 249u);
  std::vector<double> x(300, 1.0);
  applyBounceStage(x, longBounce);
  // Index 248 is the first sample with one 248 samples before it: 1 + 0.25 * 1 = 1.25, while index
  // 247 is left at 1.
  EXPECT_EQ(x[247], 1.0);
  EXPECT_EQ(x[248], 1.25);

  std::vector<double> y(3, 1.0);
  // kExponentialCount is one past the last slot (slot 7 is used above), so the stage refuses it by
  // name.
  expectThrowWith<QMException>([&] { applyExponentialStage(y, s, kExponentialCount); }, "Exponential index 8");
}

}  // namespace precomp_filters_test
}  // namespace test
}  // namespace quelmar
