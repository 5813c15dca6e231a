// The sources of the overlay end-to-end tests: a base, an overlay for it,
// and the base with the overlay's changes written in.
#pragma once

namespace ctest {

// The three texts belong together and are kept in step by hand: the merged one is written out in
// full, so a change to the base or the overlay has to be made there as well. The overlay finds its
// places through the base's labels intc and uart0 and the path /soc.
inline constexpr const char *kBaseSource = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	intc: interrupt-controller@1000 {
		reg = <0x1000 0x100>;
		interrupt-controller;
		#interrupt-cells = <1>;
	};
	soc: soc {
		#address-cells = <1>;
		#size-cells = <1>;
		uart0: serial@2000 {
			reg = <0x2000 0x100>;
			status = "disabled";
			interrupt-parent = <&intc>;
		};
	};
};
)";

// Targets are named both by label (&uart0) and by path (&{/soc}), and devices mixes a label of the
// overlay itself, dev, with one of the base, uart0.
inline constexpr const char *kOverlaySource = R"(/dts-v1/;
/plugin/;
&uart0 {
	status = "okay";
	dev: device {
		compatible = "acme,dev";
		interrupt-parent = <&intc>;
		interrupts = <5>;
	};
};
&{/soc} {
	consumer {
		devices = <&dev &uart0>;
	};
};
)";

inline constexpr const char *kMergedSource = R"(/dts-v1/;
/ {
	#address-cells = <1>;
	#size-cells = <1>;
	intc: interrupt-controller@1000 {
		reg = <0x1000 0x100>;
		interrupt-controller;
		#interrupt-cells = <1>;
	};
	soc: soc {
		#address-cells = <1>;
		#size-cells = <1>;
		uart0: serial@2000 {
			reg = <0x2000 0x100>;
			status = "okay";
			interrupt-parent = <&intc>;
			dev: device {
				compatible = "acme,dev";
				interrupt-parent = <&intc>;
				interrupts = <5>;
			};
		};
		consumer {
			devices = <&dev &uart0>;
		};
	};
};
)";

}  // namespace ctest
