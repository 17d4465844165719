import { useCallback, useEffect, useRef } from "react";
import { invoke, toAssetUrl } from "../platform";
import { playerStore } from "../stores/player";
import { createAudioEngine, type AudioElement, type AudioEngine } from "./engine";

/**
 * Creates the page's audio element when the player bar mounts (never attached to
 * the document) and keeps it following the player store.
 */
export function useAudioEngine() {
  const audioRef = useRef<AudioElement | null>(null);
  const engineRef = useRef<AudioEngine | null>(null);

  useEffect(() => {
    const engine = createAudioEngine(playerStore, {
      invoke: (cmd, args) => invoke(cmd, args),
      toAssetUrl,
      createAudio: () => new Audio(),
    });
    engineRef.current = engine;
    audioRef.current = engine.element;
    return () => {
      engine.dispose();
      engineRef.current = null;
      audioRef.current = null;
    };
  }, []);

  const seek = useCallback((seconds: number) => engineRef.current?.seek(seconds), []);
  return { seek, audioRef };
}
