import { fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { CoverArt, coverGradientIndex, coverGradients } from "./CoverArt";
import { Logo } from "./Logo";
import { logoDataUrl, logoSvg } from "./logoDataUrl";

describe("coverGradientIndex", () => {
  it.each<[string, number]>([
    ["", 0],
    ["abc", 0],
    ["Blue", 2],
    ["Greatest Hits", 1],
    // Characters outside the BMP count as their two surrogates.
    ["🎵", (((0xd83c * 31) | 0) + 0xdfb5) % 6],
  ])("%j -> %i", (title, index) => expect(coverGradientIndex(title)).toBe(index));

  it("takes the smallest 32-bit hash's absolute value without overflow", () => {
    // 31-fold sums of these code units wrap to exactly -2^31.
    expect(coverGradientIndex(String.fromCharCode(2325, 9, 30, 12, 2))).toBe(2);
  });
});

describe("CoverArt", () => {
  it("shows the picture, lazily, and hides it when it cannot load", () => {
    render(<CoverArt src="app://localhost/cover/4" title="Blue" size="lg" className="h-full w-full" />);
    const img = screen.getByAltText("Blue") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("app://localhost/cover/4");
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(img.className).toBe("object-cover h-full w-full");
    fireEvent.error(img);
    expect(img.style.display).toBe("none");
  });

  it("shows the next picture after one failed", () => {
    const { rerender } = render(<CoverArt src="app://localhost/cover/1" title="Blue" />);
    fireEvent.error(screen.getByAltText("Blue"));
    rerender(<CoverArt src="app://localhost/cover/2" title="Blue" />);
    expect(screen.getByAltText("Blue")).toBeVisible();
  });

  it.each<[string | null, "sm" | "md" | "lg" | "xl" | undefined, number]>([
    [null, "sm", 16],
    ["", undefined, 20],
    [null, "lg", 28],
    [null, "xl", 40],
  ])("without a picture (%j) shows the title's gradient and the logo for size %s", (src, size, iconSize) => {
    const { container } = render(<CoverArt src={src} title="Blue" size={size} className="w-full" />);
    const box = container.firstElementChild as HTMLElement;
    expect(box.className).toContain(coverGradients[2]);
    expect(box.className).toContain("bg-gradient-to-br");
    const logo = screen.getByAltText("Kelvane Music Player");
    expect(logo.getAttribute("width")).toBe(String(iconSize));
    expect(logo.className).toContain("opacity-60");
  });
});

describe("Logo", () => {
  it("draws the logo from the script at the given size", () => {
    render(<Logo size={48} className="rounded" />);
    const img = screen.getByAltText("Kelvane Music Player");
    expect(img.getAttribute("src")).toBe(logoDataUrl);
    expect(img).toHaveAttribute("width", "48");
    expect(img).toHaveAttribute("height", "48");
    expect(logoDataUrl.startsWith("data:image/svg+xml,")).toBe(true);
    expect(decodeURIComponent(logoDataUrl.slice("data:image/svg+xml,".length))).toBe(logoSvg);
  });

  it("is the same drawing as the page's icon file", () => {
    const icon = readFileSync(resolve(process.cwd(), "public/kelvane-logo.svg"), "utf8");
    expect(icon.trim()).toBe(logoSvg);
  });
});
